/*
 * Adapts a client dataset, reached through a data source, to a Qt table model: rows are the
 * dataset's display rows, and columns_ maps each view column to a visible field's index. The model
 * registers as the data source's observer, and its callbacks turn the dataset's notices into Qt's
 * begin/end reset, insert and remove calls and its dataChanged and headerDataChanged signals.
 * changing_ is true between each begin and end pair, so that a view can hold off moving the
 * dataset. setData moves to the row, asks the data source to edit and writes the text. Its
 * failures are emitted through failed instead of being thrown.
 */
#include "platform/vcl/data_source_model.h"

namespace vcl {

namespace {

// Blob, unknown-type and read-only fields are not offered for in-place editing; both flags and
// EditRole use this test.
bool editableInPlace(const midas::TField& field) {
    return !field.IsBlob() && field.DataType() != midas::ftUnknown && !field.ReadOnly();
}

// Numeric fields are right-aligned by data().
bool numeric(const midas::TField& field) {
    const midas::TFieldType type = field.DataType();
    return type == midas::ftInteger || type == midas::ftLargeint || type == midas::ftFloat;
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

DataSourceModel::DataSourceModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSourceModel::~DataSourceModel() {
    // Unregisters so that the data source stops calling into a destroyed model.
    if (source_ != nullptr) source_->RemoveObserver(this);
}

void DataSourceModel::SetDataSource(midas::TDataSource* source) {
    // The same source again means no reset and no second registration.
    if (source == source_) return;
    // The reset brackets the observer swap and the column rebuild, so views drop every cached row
    // and column at once.
    beginResetModel();
    if (source_ != nullptr) source_->RemoveObserver(this);
    source_ = source;
    if (source_ != nullptr) source_->AddObserver(this);
    rebuildColumns();
    endResetModel();
    // Refreshes the indicator and emits activeRowChanged for the new source, or with -1 when there
    // is none.
    ActiveRowChanged(source_ != nullptr ? ActiveRow() : -1);
}

midas::TClientDataSet* DataSourceModel::DataSet() const {
    // An inactive dataset counts as none, so rowCount, FieldAt and ActiveRow report nothing.
    if (source_ == nullptr || source_->State() == midas::TDataSetState::dsInactive) return nullptr;
    return source_->DataSet();
}

int DataSourceModel::rowCount(const QModelIndex& parent) const {
    const midas::TClientDataSet* ds = DataSet();
    // The table is flat: a valid parent has no children.
    return parent.isValid() || ds == nullptr ? 0 : ds->DisplayRowCount();
}

int DataSourceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

midas::TField* DataSourceModel::FieldAt(int column) const {
    const midas::TClientDataSet* ds = DataSet();
    // columns_ maps a view column to a field index: with fields 0 and 2 visible, column 1 shows
    // field 2.
    if (ds == nullptr || column < 0 || column >= columnCount()) return nullptr;
    return ds->Fields()[static_cast<std::size_t>(columns_[static_cast<std::size_t>(column)])];
}

int DataSourceModel::ActiveRow() const {
    const midas::TClientDataSet* ds = DataSet();
    return ds != nullptr ? ds->ActiveDisplayRow() : -1;
}

QVariant DataSourceModel::data(const QModelIndex& index, int role) const {
    // checkIndex rejects indexes that are out of range or belong to another model.
    if (!index.isValid() || !checkIndex(index)) return {};
    const midas::TField* field = FieldAt(index.column());
    if (field == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
            return qs(field->DisplayTextAt(index.row()));
        case Qt::EditRole:
            return editableInPlace(*field) ? QVariant(qs(field->DisplayTextAt(index.row())))
                                           : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (numeric(*field) ? Qt::AlignRight : Qt::AlignLeft));
        default:
            return {};
    }
}

QVariant DataSourceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        const midas::TField* field = FieldAt(section);
        return field != nullptr ? QVariant(qs(field->DisplayName())) : QVariant();
    }
    if (section < 0 || section >= rowCount()) return {};
    // Rows other than the current one get an empty indicator.
    if (section != ActiveRow()) return QString();
    // DataSet() is not null here, because the section passed the rowCount check above, so rowCount
    // was positive.
    switch (DataSet()->State()) {
        case midas::TDataSetState::dsEdit:
            return QString::fromUtf8(kEditIndicator);
        case midas::TDataSetState::dsInsert:
            return QString::fromUtf8(kInsertIndicator);
        default:
            return QString::fromUtf8(kBrowseIndicator);
    }
}

Qt::ItemFlags DataSourceModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || !checkIndex(index)) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const midas::TField* field = FieldAt(index.column());
    if (field != nullptr && editableInPlace(*field)) flags |= Qt::ItemIsEditable;
    return flags;
}

void DataSourceModel::MoveToRow(int row) {
    midas::TClientDataSet* ds = DataSet();
    if (ds != nullptr && row != ds->ActiveDisplayRow()) ds->MoveToDisplayRow(row);
}

bool DataSourceModel::BeginEdit(const QModelIndex& index) {
    // flags covers index validity and the field test, so an invalid or read-only cell never moves
    // the dataset.
    if (!(flags(index) & Qt::ItemIsEditable)) return false;
    MoveToRow(index.row());
    // The data source's answer decides whether the cell may be edited now.
    return source_->Edit();
}

bool DataSourceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const int column = index.column();
    try {
        // Moving the row or starting the edit can throw; the catch below turns that into the
        // failed signal.
        if (!BeginEdit(index)) return false;
        midas::TField* field = FieldAt(column);
        const std::string text = value.toString().toStdString();
        // Leaving a cell as it was is no change for the change log.
        if (text != field->AsString()) field->SetAsString(text);
        return true;
    } catch (...) {
        // Not rethrown: the view calling setData gets false, and a listener such as the grid
        // reports the exception.
        emit failed(std::current_exception());
        return false;
    }
}

void DataSourceModel::rebuildColumns() {
    // Both callers wrap this in a model reset, so views accept the changed column count.
    columns_.clear();
    const midas::TClientDataSet* ds = DataSet();
    if (ds == nullptr) return;
    for (const midas::TField* field : ds->Fields()) {
        if (field->Visible) columns_.push_back(field->Index());
    }
}

int DataSourceModel::columnOf(int fieldIndex) const {
    // Linear search; -1 means the field is hidden.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c] == fieldIndex) return static_cast<int>(c);
    }
    return -1;
}

void DataSourceModel::indicatorChanged(int row) {
    // Out-of-range rows, including -1 for no row, are ignored.
    if (row >= 0 && row < rowCount()) emit headerDataChanged(Qt::Vertical, row, row);
}

void DataSourceModel::DataSetAboutToReset() {
    // Set before the begin call so that slots reacting to it already see Changing() as true.
    changing_ = true;
    beginResetModel();
}

void DataSourceModel::DataSetReset() {
    rebuildColumns();
    // Forgets the old current row, so the next ActiveRowChanged touches no row that may no longer
    // exist.
    activeRow_ = -1;
    endResetModel();
    changing_ = false;
}

void DataSourceModel::RowsAboutToBeInserted(int first, int last) {
    changing_ = true;
    // An invalid parent index, since the table is flat.
    beginInsertRows({}, first, last);
}

void DataSourceModel::RowsInserted(int /*first*/, int /*last*/) {
    endInsertRows();
    changing_ = false;
}

void DataSourceModel::RowsAboutToBeDeleted(int first, int last) {
    changing_ = true;
    beginRemoveRows({}, first, last);
}

void DataSourceModel::RowsDeleted(int /*first*/, int /*last*/) {
    endRemoveRows();
    changing_ = false;
}

void DataSourceModel::RecordChanged(int row, int field) {
    const int last = columnCount() - 1;
    if (row < 0 || row >= rowCount() || last < 0) return;
    // A negative field index means the whole row changed.
    if (field < 0) {
        emit dataChanged(index(row, 0), index(row, last));
        return;
    }
    const int column = columnOf(field);
    // A hidden field has no column, so its change emits nothing.
    if (column >= 0) emit dataChanged(index(row, column), index(row, column));
}

void DataSourceModel::AllRecordsChanged() {
    const int rows = rowCount();
    const int columns = columnCount();
    // An empty model has no valid index to name.
    if (rows == 0) return;
    if (columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
    // The indicators are refreshed even with no columns, because the vertical header still has
    // rows.
    emit headerDataChanged(Qt::Vertical, 0, rows - 1);
}

void DataSourceModel::StateChanged(midas::TDataSetState /*state*/) {
    // A change of state alters only the current row's indicator text.
    indicatorChanged(ActiveRow());
}

void DataSourceModel::ActiveRowChanged(int row) {
    const int previous = activeRow_;
    activeRow_ = row;
    // Clears the indicator of the old row before drawing the new one; a call for the same row only
    // redraws it.
    if (previous != row) indicatorChanged(previous);
    indicatorChanged(row);
    emit activeRowChanged(row);
}

}  // namespace vcl
