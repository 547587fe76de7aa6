// The rows of the "Files to Convert" table: a copy of the file list taken at
// the last redraw, with the row colours of the palette of that moment. The
// worker keeps changing the live list; the table shows it only as of the last
// redraw, and a theme change recolours rows only at the next one.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/palette.h"
#include "model/records.h"

namespace zephrane {

class FileTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { FileColumn, StatusColumn, OriginalSizeColumn, NewSizeColumn, TimeColumn, ErrorColumn, ColumnCount };

  explicit FileTableModel(QObject* parent = nullptr);

  // Replaces every row (a model reset: a selected row is no longer selected)
  // and takes the row colours from `palette`.
  void reset(std::vector<FileInfo> files, const Palette& palette);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The text of one cell, as the table shows it.
  static QString cell_text(const FileInfo& file, int column);

 private:
  std::vector<FileInfo> files_;
  std::array<QColor, 5> status_colours_;  // indexed by ConversionStatus
  QColor other_colour_;
};

// "#rrggbb" from a palette as a QColor.
QColor colour_of(std::string_view hex);

}  // namespace zephrane
