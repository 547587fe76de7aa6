// zephrane-cli: converts every video beneath a folder to H.265 in .mkv,
// without a window.
#include "cli/console.h"
#include "cli/run.h"

int main(int argc, char** argv) { return zephrane::cli::run(zephrane::cli::utf8_arguments(argc, argv)); }
