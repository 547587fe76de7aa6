/*
 * Sets Segoe UI at nine points as the application-wide Qt font.
 */
#include <QApplication>
#include <QFont>

#include "ui/theme.h"

namespace zephrane {

void apply_default_font() { QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 9)); }

}  // namespace zephrane
