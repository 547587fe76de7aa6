#include "ui/theme.h"

namespace zephrane {

// Only Windows asks for a font of its own; elsewhere the desktop's default
// font reads best.
void apply_default_font() {}

}  // namespace zephrane
