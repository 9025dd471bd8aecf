#pragma once
#include "Presentation.h"

// The engine's last results as a presentation reads them (sizes, arrays and the three presentation
// records). Read right after a successful make; the arrays stay the engine's.
PresentationInput EnginePresentationInput();
