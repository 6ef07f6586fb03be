/*
 * Keeps the finder that SetOtherFormatReaders stores and FindOtherFormatReaders calls; the release
 * store and acquire load make writes made before setting it visible to callers.
 */
#include "picture/OtherFormats.h"

#include <atomic>

namespace {

std::atomic<FindReaders> g_find{nullptr};

}  // namespace

void SetOtherFormatReaders(FindReaders find) {
    g_find.store(find, std::memory_order_release);
}

const OtherFormatReaders* FindOtherFormatReaders(QString* whyNot) {
    const FindReaders find = g_find.load(std::memory_order_acquire);
    if (find) return find(whyNot);
    // With no finder set, a caller that asked still gets a reason.
    if (whyNot) *whyNot = QStringLiteral("the program set none");
    return nullptr;
}
