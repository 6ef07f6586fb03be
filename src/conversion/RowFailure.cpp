/*
 * Sorts each row fault by where it lies: the six output-side causes answer true, and every other
 * cause answers false.
 */
#include "conversion/RowFailure.h"

bool RowFailure::aboutOutput() const {
    switch (fault) {
        case RowFault::Write:
        case RowFault::OwnSource:
        case RowFault::ListedSource:
        case RowFault::AlreadyWritten:
        case RowFault::Flush:
        case RowFault::Taken:
            return true;
        default:
            return false;
    }
}
