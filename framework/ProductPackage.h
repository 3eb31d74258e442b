#pragma once

#include "framework/Package.h"

// This product's package: product number 1, "KITE Manager", "Version 1.1.3".
class CProductPackage : public CPackage
{
public:
    explicit CProductPackage(
        const SPackageEnvironment& environment = SPackageEnvironment::FromProcess());
    bool OpenTimeMemory() override;
};
