#include "support/Failure.h"

Failure::Failure(int code, const QString& description)
    : std::runtime_error(description.toStdString()), m_code(code), m_description(description) {}
