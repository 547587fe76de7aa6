#include "ui/file_table_model.h"

#include "model/utf8_prefix.h"
#include "model/format.h"
#include "model/paths.h"

namespace zephrane {

namespace {

constexpr std::size_t kErrorColumnCharacters = 50;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::size_t status_index(ConversionStatus status) { return static_cast<std::size_t>(status); }

}  // namespace

QColor colour_of(std::string_view hex) { return QColor(q(hex)); }

FileTableModel::FileTableModel(QObject* parent) : QAbstractTableModel(parent) {
  status_colours_.fill(colour_of(THEME_LIGHT.fg));
  other_colour_ = colour_of(THEME_LIGHT.fg);
}

void FileTableModel::redraw(const FileList& files, const Palette& palette) {
  std::vector<FileInfo> fresh;
  bool in_place = false;
  files.visit([&](const std::vector<FileInfo>& list) { in_place = copy_rows(list, fresh); });
  finish_redraw(in_place, std::move(fresh), palette);
}

void FileTableModel::redraw(const std::vector<FileInfo>& files, const Palette& palette) {
  std::vector<FileInfo> fresh;
  const bool in_place = copy_rows(files, fresh);
  finish_redraw(in_place, std::move(fresh), palette);
}

bool FileTableModel::copy_rows(const std::vector<FileInfo>& files, std::vector<FileInfo>& fresh) {
  if (files.size() != rows_.size()) {
    fresh = files;
    return false;
  }
  // Element by element: each string reuses the buffer it already has, so a
  // redraw of an unchanged list allocates nothing.
  rows_ = files;
  return true;
}

void FileTableModel::finish_redraw(bool in_place, std::vector<FileInfo> fresh, const Palette& palette) {
  if (in_place) {
    take_colours(palette);
    if (!rows_.empty()) {
      emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1),
                       {Qt::DisplayRole, Qt::ForegroundRole});
    }
    return;
  }
  beginResetModel();
  rows_ = std::move(fresh);
  take_colours(palette);
  endResetModel();
}

void FileTableModel::take_colours(const Palette& palette) {
  status_colours_[status_index(ConversionStatus::PENDING)] = colour_of(palette.fg);
  status_colours_[status_index(ConversionStatus::PROCESSING)] = colour_of(palette.accent);
  status_colours_[status_index(ConversionStatus::COMPLETED)] = colour_of(palette.success);
  status_colours_[status_index(ConversionStatus::SKIPPED)] = colour_of(palette.warning);
  status_colours_[status_index(ConversionStatus::FAILED)] = colour_of(palette.error);
  other_colour_ = colour_of(palette.fg);
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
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
      return file.new_size > 0 ? q(format_size(static_cast<double>(file.new_size))) : QStringLiteral("-");
    case TimeColumn:
      return q(format_time(file.encode_time));
    case ErrorColumn:
      return q(utf8_prefix(file.error_message, kErrorColumnCharacters));
    default:
      return {};
  }
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const FileInfo& file = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return cell_text(file, index.column());
    case Qt::ForegroundRole: {
      const std::size_t status = status_index(file.status);
      return status < status_colours_.size() ? status_colours_[status] : other_colour_;
    }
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
