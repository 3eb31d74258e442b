/*
 * Gives the base package this product's number, name and version text; the clock memory opens as
 * the base does.
 */
#include "framework/ProductPackage.h"

namespace
{
constexpr uint32_t kProductNumber = 1;
constexpr const char* kProductName = "KITE Manager";
constexpr const char* kVersion = "1.1.3";
} // namespace

CProductPackage::CProductPackage(const SPackageEnvironment& environment) : CPackage(environment)
{
    // Passed as "Version 1.1.3".
    SetProduct(kProductNumber, kProductName, std::string("Version ") + kVersion);
}

bool CProductPackage::OpenTimeMemory()
{
    return CPackage::OpenTimeMemory();
}
