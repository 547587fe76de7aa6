/*
 * Serves the file table from its own copy of the file list, so painting reads neither the list nor
 * its lock. redraw() brings that copy up to date, taking over just the rows stamped since the last
 * call, and then tells the view what changed. data() answers from these rows and from colours
 * cached per status. A different row count resets the whole model; an equal count leads to at most
 * one dataChanged range.
 */
#include "ui/file_table_model.h"

#include <algorithm>

#include "model/format.h"
#include "model/utf8_prefix.h"
#include "platform/paths.h"
#include "ui/to_qstring.h"

namespace zephrane {

namespace {

constexpr std::size_t kErrorColumnCharacters = 50;

// take_colours() uses this index unchecked, so the five statuses must have values 0 to 4.
std::size_t status_index(ConversionStatus status) { return static_cast<std::size_t>(status); }

}  // namespace

QColor colour_of(std::string_view hex) { return QColor(q(hex)); }

FileTableModel::FileTableModel(QObject* parent) : QAbstractTableModel(parent) {
  // Gives data() valid colours until the first redraw() brings a palette.
  status_colours_.fill(colour_of(THEME_LIGHT.fg));
  other_colour_ = colour_of(THEME_LIGHT.fg);
}

void FileTableModel::redraw(const FileList& files, const Palette& palette) {
  std::vector<FileInfo> fresh;
  bool resized = false;
  std::size_t first = rows_.size();  // the changed rows, when the count holds
  std::size_t last = 0;
  files.visit_stamped([&](const std::vector<FileInfo>& list, const std::vector<std::uint64_t>& stamps) {
    // Starting from the old mark keeps it from moving backwards, even when the list is empty.
    std::uint64_t newest = seen_stamp_;
    for (const std::uint64_t stamp : stamps) newest = std::max(newest, stamp);
    if (list.size() != rows_.size()) {
      // Rows may change only inside a reset, which is not begun under the
      // list's lock: copy aside and swap them in there.
      fresh = list;
      resized = true;
    } else {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (stamps[i] <= seen_stamp_) continue;
        // Copy-assignment reuses each string's buffer: no allocation unless
        // a text outgrew it.
        rows_[i] = list[i];
        // One range spans all changes: if rows 1 and 3 of 5 changed, first is 1 and last is 3, and
        // row 2 is repainted too.
        first = std::min(first, i);
        last = i;
      }
    }
    // Set after the loop, which still compares each stamp with the previous mark.
    seen_stamp_ = newest;
  });

  if (resized) {
    beginResetModel();
    rows_ = std::move(fresh);
    // Inside the reset, so the view reads new rows and new colours together and needs no
    // dataChanged.
    take_colours(palette);
    endResetModel();
    return;
  }
  // take_colours() stands first so that the palette is stored even when the table is empty. New
  // colours affect each row, so the range grows to the full table.
  if (take_colours(palette) && !rows_.empty()) {
    first = 0;
    last = rows_.size() - 1;
  }
  // With 5 rows and no change, first is 5 and last is 0, so nothing is sent. With no rows both are
  // 0, and the second test stops it.
  if (first <= last && first < rows_.size()) {
    emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), ColumnCount - 1),
                     {Qt::DisplayRole, Qt::ForegroundRole, Qt::ToolTipRole});
  }
}

bool FileTableModel::take_colours(const Palette& palette) {
  std::array<QColor, 5> colours;
  colours[status_index(ConversionStatus::PENDING)] = colour_of(palette.fg);
  colours[status_index(ConversionStatus::PROCESSING)] = colour_of(palette.accent);
  colours[status_index(ConversionStatus::COMPLETED)] = colour_of(palette.success);
  colours[status_index(ConversionStatus::SKIPPED)] = colour_of(palette.warning);
  colours[status_index(ConversionStatus::FAILED)] = colour_of(palette.error);
  const QColor other = colour_of(palette.fg);
  // Compared before the members are overwritten; the result tells redraw() whether unchanged rows
  // need repainting.
  const bool changed = colours != status_colours_ || other != other_colour_;
  status_colours_ = colours;
  other_colour_ = other;
  return changed;
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
  // A table's cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString FileTableModel::cell_text(const FileInfo& file, int column) {
  switch (column) {
    case FileColumn:
      return q(file_name_of(file.path));
    case StatusColumn:
      return q(status_value(file.status));
    case OriginalSizeColumn:
      return q(format_size(static_cast<double>(file.original_size)));
    case NewSizeColumn:
      // A size of zero shows as a dash, not as a formatted size.
      return file.new_size > 0 ? q(format_size(static_cast<double>(file.new_size))) : QStringLiteral("-");
    case TimeColumn:
      return q(format_time(file.encode_time));
    case ErrorColumn:
      return q(utf8_prefix(file.error_message, kErrorColumnCharacters));
    default:
      return {};
  }
}

QStringList FileTableModel::widest_texts(int column) {
  QStringList texts;
  switch (column) {
    case StatusColumn:
      for (const ConversionStatus status : {ConversionStatus::PENDING, ConversionStatus::PROCESSING,
                                            ConversionStatus::COMPLETED, ConversionStatus::SKIPPED,
                                            ConversionStatus::FAILED}) {
        texts.append(q(status_value(status)));
      }
      break;
    case OriginalSizeColumn:
    case NewSizeColumn: {
      // Just below the next unit, in each unit: the most digits.
      double unit = 1;
      // Six samples, each 1024 times the last: 1023.99, then 1048565.76, and so on.
      for (int i = 0; i < 6; ++i, unit *= 1024) texts.append(q(format_size(1023.99 * unit)));
      break;
    }
    case TimeColumn:
      // 99 hours, 59 minutes and 59 seconds, or 359999 seconds.
      texts.append(q(format_time(99 * 3600 + 59 * 60 + 59)));
      break;
    default:
      break;
  }
  return texts;
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
  // Rejects invalid indexes and those outside the current rows and columns, so the access to rows_
  // below stays in range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const FileInfo& file = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return cell_text(file, index.column());
    case Qt::ForegroundRole: {
      const std::size_t status = status_index(file.status);
      // A status value beyond the five cached colours falls back to the plain text colour.
      return status < status_colours_.size() ? status_colours_[status] : other_colour_;
    }
    case Qt::ToolTipRole:
      // What the cell may cut off: the folder the file is in, and the error
      // past the column's first characters or its edge.
      if (index.column() == FileColumn) return q(file.path);
      if (index.column() == ErrorColumn && !file.error_message.empty()) return q(file.error_message);
      return {};
    default:
      return {};
  }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case FileColumn:
      return QStringLiteral("File");
    case StatusColumn:
      return QStringLiteral("Status");
    case OriginalSizeColumn:
      return QStringLiteral("Original Size");
    case NewSizeColumn:
      return QStringLiteral("New Size");
    case TimeColumn:
      return QStringLiteral("Time");
    case ErrorColumn:
      return QStringLiteral("Error");
    default:
      return {};
  }
}

}  // namespace zephrane
