/*
 * Builds the texts of the error boxes and shows each one through the Platform's showMessage as an
 * OK-only box. Steps::report picks, for each failing step, between the operation's claimed handler
 * and the error box, which names the tag and the step number last set by run().
 */
#include "support/ErrorReport.h"

#include "platform/Platform.h"

QString ApplicationErrorMessage(const QString& description, const QString& tag, int step) {
    return description + QLatin1String(kCrLf) + tag + QStringLiteral("at line ") + QString::number(step) +
           QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") +
           QLatin1String(kSupportAddress);
}

void ShowApplicationError(Platform& platform, QWidget* owner, const QString& description, const QString& tag,
                          int step) {
    MessageBoxRequest box;
    box.title = QLatin1String(kApplicationErrorTitle);
    box.text = ApplicationErrorMessage(description, tag, step);
    box.icon = MessageIcon::Warning;
    box.buttons = MessageButtons::Ok;
    platform.showMessage(owner, box);
}

QString UnexpectedErrorMessage(const QString& description) {
    return description + QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") +
           QLatin1String(kSupportAddress);
}

void ShowUnexpectedError(Platform& platform, QWidget* owner, const QString& description) {
    MessageBoxRequest box;
    box.title = QLatin1String(kApplicationErrorTitle);
    box.text = UnexpectedErrorMessage(description);
    box.icon = MessageIcon::Warning;
    box.buttons = MessageButtons::Ok;
    platform.showMessage(owner, box);
}

void ShowPlainBox(Platform& platform, QWidget* owner, const QString& title, const QString& text) {
    MessageBoxRequest box;
    box.title = title;
    box.text = text;
    box.icon = MessageIcon::None;
    box.buttons = MessageButtons::Ok;
    platform.showMessage(owner, box);
}

Steps::Steps(Platform& platform, QWidget* owner, const char* tag)
    : m_platform(platform), m_owner(owner), m_tag(QLatin1String(tag)) {}

// Only one code is claimed at a time: a later call replaces both the code and the handler.
void Steps::onFailureCode(int code, std::function<void()> handler) {
    m_claimedCode = code;
    m_claimedHandler = std::move(handler);
}

void Steps::report(int code, const QString& description) {
    // m_ended is set before the handler runs, so any run() the handler calls does nothing.
    if (m_claimedHandler && code == m_claimedCode) {
        m_ended = true;
        m_claimedHandler();
        return;
    }
    ShowApplicationError(m_platform, m_owner, description, m_tag, m_step);
}
