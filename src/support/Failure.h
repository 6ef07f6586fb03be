// The program's one exception type: a failure with a numeric code and a
// description, as the error box reports it.
#pragma once

#include <QString>

#include <stdexcept>

class Failure : public std::runtime_error {
public:
    Failure(int code, const QString& description);

    int code() const { return m_code; }
    const QString& description() const { return m_description; }

private:
    int m_code;
    QString m_description;
};

// Failure codes the program raises or looks at.
namespace FailureCode {
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int DivisionByZero = 11;
inline constexpr int FileNotFound = 53;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int FileNameBufferTooSmall = 20476;
}  // namespace FailureCode

// The failure of a system call that set errno: 70 when access is denied, 76
// when the path (or part of it) is missing, 75 with the system's text for
// anything else.
Failure FailureOfErrno(int error);

// Runs body and swallows any Failure: for the helpers that ignore failures.
template <class Body>
void ignoringFailures(Body&& body) {
    try {
        body();
    } catch (const Failure&) {
    } catch (const std::exception&) {
    }
}
