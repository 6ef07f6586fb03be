#include "window/OutputOptions.h"

#include "app/Form1.h"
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

void OptionClicked(Form1& form) {
    storeQuietly(SettingKey::Option1, word(form.Option1->isChecked()));
    storeQuietly(SettingKey::Option2, word(form.Option2->isChecked()));
    form.Frame3->setEnabled(form.Option1->isChecked());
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

void RestoreOutputOptions(Form1& form, Steps& steps) {
    steps.run(136, [&] {
        form.Slider1->setValue(
            SliderPositionFromSetting(ReadSetting(QLatin1String(SettingKey::Slider1), QStringLiteral("75"))));
    });
    steps.run(138, [&] {
        // The default is worked out first, so a missing desktop fails the step
        // even when a folder is stored.
        const QString desktop = DesktopFolderWithSlash(form.platform());
        form.Text1->setText(ReadSetting(QLatin1String(SettingKey::Text1), desktop));
    });
    steps.run(140, [&] {
        setOptionState(form.Option1,
                       OptionStateFromSetting(ReadSetting(QLatin1String(SettingKey::Option1), QStringLiteral("1"))));
    });
    steps.run(142, [&] {
        setOptionState(form.Option2,
                       OptionStateFromSetting(ReadSetting(QLatin1String(SettingKey::Option2), QStringLiteral("0"))));
    });
    bool option1Selected = true;  // a failing test still enables the folder box
    steps.run(144, [&] { option1Selected = form.Option1->isChecked(); });
    if (option1Selected)
        steps.run(146, [&] { form.Frame3->setEnabled(true); });
    else
        steps.run(148, [&] { form.Frame3->setEnabled(false); });
}

void Option1_Click(Form1& form) {
    OptionClicked(form);
}

void Option2_Click(Form1& form) {
    OptionClicked(form);
}

void Text1_Change(Form1& form) {
    storeQuietly(SettingKey::Text1, form.Text1->text());
}

void Slider1_Change(Form1& form) {
    storeQuietly(SettingKey::Slider1, QString::number(form.Slider1->value()));
}

void ConnectOutputOptions(Form1& form) {
    // An option runs its handler when it becomes selected, not when it is cleared.
    QObject::connect(form.Option1, &QRadioButton::toggled, &form, [&form](bool selected) {
        if (selected) Events::runHandler([&] { Option1_Click(form); });
    });
    QObject::connect(form.Option2, &QRadioButton::toggled, &form, [&form](bool selected) {
        if (selected) Events::runHandler([&] { Option2_Click(form); });
    });
    QObject::connect(form.Text1, &QLineEdit::textChanged, &form,
                     [&form] { Events::runHandler([&] { Text1_Change(form); }); });
    QObject::connect(form.Slider1, &QSlider::valueChanged, &form,
                     [&form] { Events::runHandler([&] { Slider1_Change(form); }); });
}
