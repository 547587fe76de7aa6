#include "model/settings_file.h"
// Placeholder until the settings file lands.
