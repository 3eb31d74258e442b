#pragma once

#include "localisation/Languages.h"

#include <cstddef>

// The built-in English label table that start-up hands to CLanguages::Load.
extern const SLabel kDefaultLabels[];
extern const std::size_t kDefaultLabelCount;
