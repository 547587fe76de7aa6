// The rows of the "Files to Convert" table: a copy of the file list taken at
// the last redraw, with the row colours of the palette of that moment. The
// worker keeps changing the live list; the table shows it only as of the last
// redraw, and a theme change recolours rows only at the next one.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/palette.h"
#include "model/records.h"
#include "model/shared_state.h"

namespace zephrane {

class FileTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { FileColumn, StatusColumn, OriginalSizeColumn, NewSizeColumn, TimeColumn, ErrorColumn, ColumnCount };

  explicit FileTableModel(QObject* parent = nullptr);

  // Shows the records of `files` as they are now, with the row colours of
  // `palette`. Only the records changed since the last redraw are copied (a
  // batch changes one or two between redraws), into rows whose strings keep
  // their storage, and only their rows, or every row when the colours
  // changed, are reported as changed: the view then keeps its layout of the
  // rows and repaints what it shows. A different number of records resets the
  // model. Either way the caller clears the view's selection. The list is
  // read under its lock; every redraw must come from the same list.
  void redraw(const FileList& files, const Palette& palette);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The text of one cell, as the table shows it.
  static QString cell_text(const FileInfo& file, int column);
  // Every text of the widest kinds that `column` shows, so the column can be
  // sized once rather than by measuring rows: the status names, sizes in each
  // unit, a time of many hours. Empty for the File and Error columns, whose
  // texts have no bound and which show theirs whole as tooltips.
  static QStringList widest_texts(int column);

 private:
  // True when the colours differ from those the rows had.
  bool take_colours(const Palette& palette);

  std::vector<FileInfo> rows_;
  std::uint64_t seen_stamp_ = 0;  // the newest record stamp the rows hold
  std::array<QColor, 5> status_colours_;  // indexed by ConversionStatus
  QColor other_colour_;
};

// "#rrggbb" from a palette as a QColor.
QColor colour_of(std::string_view hex);

}  // namespace zephrane
