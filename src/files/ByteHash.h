// A 64-bit hash of a run of bytes that is the same in every version and on
// every machine: the shards of a job and the marks on results rely on it, so
// it may never change. FNV-1a over the bytes, mixed by SplitMix64's finalizer.
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline quint64 ByteHash(const QByteArray& bytes) {
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebULL;
    hash ^= hash >> 31;
    return hash;
}
