/*
 * Builds the fake surface around a converter path and hands back the fake platform it was given.
 */
#include "fakes/FakeConversionSurface.h"

#include "fakes/FakePlatform.h"

FakeConversionSurface::FakeConversionSurface(FakePlatform& platform, QString converterPath)
    : converter(std::move(converterPath)), m_platform(platform) {}

Platform& FakeConversionSurface::platform() const {
    return m_platform;
}
