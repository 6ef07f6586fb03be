#include "window/OutputOptions.h"

#include "app/Form1.h"
#include "support/ErrorReport.h"

void RestoreOutputOptions(Form1& form, Steps& steps) {
    Q_UNUSED(form);
    Q_UNUSED(steps);
}
