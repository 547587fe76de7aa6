#include "model/history.h"
// Placeholder until the history lands.
