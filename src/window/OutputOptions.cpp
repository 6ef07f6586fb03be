#include "window/OutputOptions.h"

#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"
#include "support/Settings.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>

#include <cmath>
#include <optional>

namespace {

inline constexpr int kTypeMismatch = 13;
inline constexpr int kInvalidPropertyValue = 380;

Failure typeMismatch() {
    return Failure(kTypeMismatch, QStringLiteral("Type mismatch"));
}

// A stored number, as the settings store's readers accept it.
std::optional<double> numberFrom(const QString& text) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The nearest whole number, a half going to the even neighbour.
double roundHalfToEven(double value) {
    if (std::fabs(value - std::trunc(value)) == 0.5) return 2.0 * std::round(value / 2.0);
    return std::round(value);
}

// Clearing a button clears only that button: the group would keep its one
// selected button, so it lets go for the moment.
void setOptionState(QRadioButton* option, bool selected) {
    if (selected || !option->isChecked()) {
        option->setChecked(selected);
        return;
    }
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
}

QString word(bool state) {
    return state ? QStringLiteral("True") : QStringLiteral("False");
}

// A store that cannot be written leaves the window as it is; the control keeps
// its new value and the next change tries again.
void storeQuietly(const char* key, const QString& value) {
    ignoringFailures([&] { WriteSetting(QLatin1String(key), value); });
}

void OptionClicked(const OutputOptionControls& controls) {
    storeQuietly(SettingKey::Option1, word(controls.Option1->isChecked()));
    storeQuietly(SettingKey::Option2, word(controls.Option2->isChecked()));
    controls.Frame3->setEnabled(controls.Option1->isChecked());
}

}  // namespace

int SliderPositionFromSetting(const QString& text) {
    const std::optional<double> number = numberFrom(text);
    if (!number) throw typeMismatch();
    const double whole = roundHalfToEven(*number);
    if (whole < -32768.0 || whole > 32767.0) throw Failure(FailureCode::Overflow, QStringLiteral("Overflow"));
    if (whole < 1.0 || whole > 100.0) throw Failure(kInvalidPropertyValue, QStringLiteral("Invalid property value"));
    return static_cast<int>(whole);
}

bool OptionStateFromSetting(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    const std::optional<double> number = numberFrom(trimmed);
    if (!number) throw typeMismatch();
    return *number != 0.0;
}

QString DesktopFolderWithSlash(Platform& platform) {
    const QString desktop = platform.desktopFolder();
    if (desktop.isEmpty())
        throw Failure(FailureCode::InvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"));
    return desktop + kSeparator;
}

void RestoreOutputOptions(const OutputOptionControls& controls, Platform& platform, Steps& steps) {
    steps.run(136, [&] {
        controls.Slider1->setValue(
            SliderPositionFromSetting(ReadSetting(QLatin1String(SettingKey::Slider1), QStringLiteral("75"))));
    });
    steps.run(138, [&] {
        // The default is worked out first, so a missing desktop fails the step
        // even when a folder is stored.
        const QString desktop = DesktopFolderWithSlash(platform);
        controls.Text1->setText(ReadSetting(QLatin1String(SettingKey::Text1), desktop));
    });
    steps.run(140, [&] {
        setOptionState(controls.Option1,
                       OptionStateFromSetting(ReadSetting(QLatin1String(SettingKey::Option1), QStringLiteral("1"))));
    });
    steps.run(142, [&] {
        setOptionState(controls.Option2,
                       OptionStateFromSetting(ReadSetting(QLatin1String(SettingKey::Option2), QStringLiteral("0"))));
    });
    bool option1Selected = true;  // a failing test still enables the folder box
    steps.run(144, [&] { option1Selected = controls.Option1->isChecked(); });
    if (option1Selected)
        steps.run(146, [&] { controls.Frame3->setEnabled(true); });
    else
        steps.run(148, [&] { controls.Frame3->setEnabled(false); });
}

void Option1_Click(const OutputOptionControls& controls) {
    OptionClicked(controls);
}

void Option2_Click(const OutputOptionControls& controls) {
    OptionClicked(controls);
}

void Text1_Change(const OutputOptionControls& controls) {
    storeQuietly(SettingKey::Text1, controls.Text1->text());
}

void Slider1_Change(const OutputOptionControls& controls) {
    storeQuietly(SettingKey::Slider1, QString::number(controls.Slider1->value()));
}

void ConnectOutputOptions(const OutputOptionControls& controls, Platform& platform, QWidget* context) {
    // An option runs its handler when it becomes selected, not when it is cleared.
    QObject::connect(controls.Option1, &QRadioButton::toggled, context, [controls, &platform, context](bool selected) {
        if (selected) RunHandler(platform, context, [&] { Option1_Click(controls); });
    });
    QObject::connect(controls.Option2, &QRadioButton::toggled, context, [controls, &platform, context](bool selected) {
        if (selected) RunHandler(platform, context, [&] { Option2_Click(controls); });
    });
    QObject::connect(controls.Text1, &QLineEdit::textChanged, context, [controls, &platform, context] {
        RunHandler(platform, context, [&] { Text1_Change(controls); });
    });
    QObject::connect(controls.Slider1, &QSlider::valueChanged, context, [controls, &platform, context] {
        RunHandler(platform, context, [&] { Slider1_Change(controls); });
    });
}
