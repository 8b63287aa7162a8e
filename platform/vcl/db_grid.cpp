/*
 * Builds a QTableView over its own DataSourceModel and keeps the view's current cell and the
 * dataset's current row in step both ways. The model's activeRowChanged moves the view through
 * followActiveRow, and currentChanged moves the dataset through MoveToRow, with following_
 * stopping the echo. edit asks the model to start a dataset edit before Qt may open an editor.
 * actionFor maps the insert, append, delete, cancel and cell-move keys, and run carries them out.
 * closeEditor also uses run for Tab, Shift+Tab and Esc pressed inside an editor. Dataset
 * exceptions are caught and passed to the application's exception handler.
 */
#include "platform/vcl/db_grid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>

#include <algorithm>

#include "platform/vcl/application.h"
#include "platform/vcl/dialogs.h"

namespace vcl {

namespace {

// Wide enough for ten digits, as a column of a field without a display width of its own.
constexpr int kDisplayWidth = 10;

// True in the states that Cancel can undo.
bool editing(const midas::TClientDataSet& ds) {
    return ds.State() == midas::TDataSetState::dsEdit ||
           ds.State() == midas::TDataSetState::dsInsert;
}

}  // namespace

TDBGrid::TDBGrid(QWidget* parent, std::string name)
    : QTableView(parent), TControl(std::move(name)) {
    setObjectName(QString::fromStdString(Name));
    // model_ is a member, so the view's model lives exactly as long as the grid.
    setModel(&model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // AnyKeyPressed lets typing start an edit; the model's flags and edit() still decide whether
    // an editor opens.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    // Tab moves between cells instead of leaving the grid; closeEditor carries the same moves on
    // from inside an editor.
    setTabKeyNavigation(true);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Applies the default title font to both headers and fits the columns to it.
    SetTitleFont(titleFont_);
    connect(&model_, &DataSourceModel::activeRowChanged, this, &TDBGrid::followActiveRow);
    connect(&model_, &DataSourceModel::failed, this, &TDBGrid::showFailure);
    // Each reset rebuilds the columns, so their widths are fitted again.
    connect(&model_, &QAbstractItemModel::modelReset, this, &TDBGrid::fitColumns);
}

void TDBGrid::SetDataSource(midas::TDataSource* source) {
    model_.SetDataSource(source);
    fitColumns();
}

void TDBGrid::SetTitleFont(const TFont& font) {
    titleFont_ = font;
    horizontalHeader()->setFont(titleFont_.ToQFont());
    verticalHeader()->setFont(titleFont_.ToQFont());
    fitColumns();
}

void TDBGrid::ChangeScale(int m, int d) {
    TControl::ChangeScale(m, d);
    TFont font = titleFont_;
    // The title font scales with the control: with m/d = 4/3 a height of -11 becomes MulDiv(-11,
    // 4, 3) = -15.
    font.Height = MulDiv(font.Height, m, d);
    SetTitleFont(font);
}

void TDBGrid::fitColumns() {
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    // Rows are four pixels taller than a line of cell text.
    verticalHeader()->setDefaultSectionSize(cells.height() + 4);
    // The indicator column is as wide as the browse indicator plus four pixels, and at least 11.
    verticalHeader()->setFixedWidth(std::max(
        11, titles.horizontalAdvance(QString::fromUtf8(DataSourceModel::kBrowseIndicator)) + 4));
    for (int column = 0; column < model_.columnCount(); ++column) {
        const QString title = model_.headerData(column, Qt::Horizontal).toString();
        // Each column fits ten zero digits or its title, whichever is wider, plus four: with a
        // 7-pixel zero and a 90-pixel title that gives max(70, 90) + 4 = 94.
        const int width = std::max(kDisplayWidth * cells.horizontalAdvance(QLatin1Char('0')),
                                   titles.horizontalAdvance(title));
        setColumnWidth(column, width + 4);
    }
}

void TDBGrid::followActiveRow(int row) {
    // With no columns there is no cell that could become current.
    if (row < 0 || model_.columnCount() == 0) return;
    const QModelIndex current = currentIndex();
    // When the view is already on that row, the column the user chose stays.
    if (current.isValid() && current.row() == row) return;
    // Reset on leaving, so the currentChanged that setCurrentIndex triggers does not send the move
    // back to the dataset.
    QScopedValueRollback<bool> following(following_, true);
    // Keeps the current column when there is one, else takes the first.
    setCurrentIndex(model_.index(row, current.isValid() ? current.column() : 0));
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // While rows come and go the view picks a new current cell of its own; the dataset's
    // answer follows once it has finished.
    if (following_ || model_.Changing() || !current.isValid() ||
        current.row() == model_.ActiveRow()) {
        return;
    }
    try {
        model_.MoveToRow(current.row());
    } catch (...) {
        Application->HandleException(this);
        // After a refused move, puts the view back on the row the dataset kept.
        followActiveRow(model_.ActiveRow());
    }
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // An editor may open only on a valid editable cell, outside a running edit, and for an enabled
    // trigger or AllEditTriggers.
    const bool opensEditor = index.isValid() && state() != EditingState &&
                             (model_.flags(index) & Qt::ItemIsEditable) &&
                             (trigger == AllEditTriggers || (editTriggers() & trigger));
    if (opensEditor) {
        try {
            // A refused or failed start of the edit keeps the editor closed.
            if (!model_.BeginEdit(index)) return false;
        } catch (...) {
            Application->HandleException(this);
            return false;
        }
    }
    // Also reached when opensEditor is false, so Qt's own checks still apply to the other
    // triggers.
    return QTableView::edit(index, trigger, event);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Tab and Shift+Tab in an editor arrive as EditNextItem and EditPreviousItem; they become the
    // grid's own cell moves, and the hint is cleared so Qt does not move as well.
    KeyAction then = KeyAction::None;
    switch (hint) {
        case QAbstractItemDelegate::EditNextItem:
            then = KeyAction::NextCell;
            hint = QAbstractItemDelegate::NoHint;
            break;
        case QAbstractItemDelegate::EditPreviousItem:
            then = KeyAction::PriorCell;
            hint = QAbstractItemDelegate::NoHint;
            break;
        case QAbstractItemDelegate::RevertModelCache:
            // Esc also cancels the dataset's edit; this hint is passed on unchanged to Qt.
            then = KeyAction::Cancel;
            break;
        default:
            break;
    }
    // The editor is closed before run acts on the dataset.
    QTableView::closeEditor(editor, hint);
    if (then == KeyAction::None) return;
    try {
        run(then);
    } catch (...) {
        Application->HandleException(this);
    }
}

TDBGrid::KeyAction TDBGrid::actionFor(const QKeyEvent& event) const {
    // With no open dataset, every key keeps Qt's own handling.
    if (model_.DataSet() == nullptr) return KeyAction::None;
    // Keypad keys count like their main-keyboard twins.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
        case Qt::Key_Insert:
            return modifiers == Qt::NoModifier ? KeyAction::Insert : KeyAction::None;
        case Qt::Key_Down:
            // Down appends only from the last row; elsewhere Qt moves down, and currentChanged
            // then moves the dataset.
            return modifiers == Qt::NoModifier && onLastRow() ? KeyAction::Append : KeyAction::None;
        case Qt::Key_Delete:
            return modifiers == Qt::ControlModifier ? KeyAction::Delete : KeyAction::None;
        case Qt::Key_Escape:
            return KeyAction::Cancel;
        case Qt::Key_Tab:
            return modifiers == Qt::NoModifier ? KeyAction::NextCell : KeyAction::None;
        case Qt::Key_Backtab:
            // Backtab is matched whatever the modifiers, since it normally arrives with Shift.
            return KeyAction::PriorCell;
        default:
            return KeyAction::None;
    }
}

bool TDBGrid::onLastRow() const {
    // With no rows the bound is -1.
    return model_.ActiveRow() >= model_.rowCount() - 1;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    const KeyAction action = actionFor(*event);
    if (action == KeyAction::None) {
        QTableView::keyPressEvent(event);
        return;
    }
    // Accepted before run, so the key goes no further even when run throws.
    event->accept();
    try {
        run(action);
    } catch (...) {
        Application->HandleException(this);
    }
}

void TDBGrid::run(KeyAction action) {
    midas::TClientDataSet* ds = model_.DataSet();
    if (ds == nullptr) return;
    const int row = model_.ActiveRow();
    // With no current cell, column -1 is treated as the first.
    const int column = std::max(currentIndex().column(), 0);
    // -1 when there are no columns, which moveToCell then ignores.
    const int lastColumn = model_.columnCount() - 1;
    switch (action) {
        case KeyAction::None:
            break;
        case KeyAction::Insert:
            if (ds->CanModify()) ds->Insert();
            break;
        case KeyAction::Append:
            // An untouched new row at the end is as far as the grid goes.
            if (ds->State() == midas::TDataSetState::dsInsert && !ds->Modified()) break;
            if (ds->CanModify()) ds->Append();
            break;
        case KeyAction::Delete:
            deleteAfterConfirmation();
            break;
        case KeyAction::Cancel:
            cancelEdit();
            break;
        case KeyAction::NextCell:
            // Tab moves right, wraps to the first cell of the next row, and on the last row
            // appends, unless an untouched inserted row is already there.
            if (column < lastColumn) {
                moveToCell(row, column + 1);
            } else if (!onLastRow()) {
                moveToCell(row + 1, 0);
            } else if (ds->CanModify() &&
                       !(ds->State() == midas::TDataSetState::dsInsert && !ds->Modified())) {
                ds->Append();
                // Moves the view to the first cell of whatever row the dataset now reports as
                // active.
                moveToCell(model_.ActiveRow(), 0);
            }
            break;
        case KeyAction::PriorCell:
            // Shift+Tab moves left and wraps to the last cell of the previous row; on the very
            // first cell it stops.
            if (column > 0) {
                moveToCell(row, column - 1);
            } else if (row > 0) {
                moveToCell(row - 1, lastColumn);
            }
            break;
    }
}

void TDBGrid::moveToCell(int row, int column) {
    // Negative targets, as with no columns or no active row, are ignored.
    if (row < 0 || column < 0) return;
    // currentChanged then moves the dataset to this row.
    setCurrentIndex(model_.index(row, column));
}

void TDBGrid::deleteAfterConfirmation() {
    midas::TClientDataSet* ds = model_.DataSet();
    // An empty table or a dataset that cannot be modified asks nothing.
    if (ds == nullptr || ds->DisplayRowCount() == 0 || !ds->CanModify()) return;
    // Any answer but OK keeps the record.
    if (MessageDlg(kDeleteRecordQuestion, TMsgDlgType::mtConfirmation,
                   {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel},
                   TMsgDlgBtn::mbOK) != TMsgDlgBtn::mbOK) {
        return;
    }
    ds->Delete();
}

void TDBGrid::cancelEdit() {
    midas::TClientDataSet* ds = model_.DataSet();
    // Only an edit or an insert is cancelled; in browse state Esc does nothing.
    if (ds != nullptr && editing(*ds)) ds->Cancel();
}

void TDBGrid::showFailure(std::exception_ptr failure) {
    try {
        // Rethrown so that the handler sees the dataset's exception as the current one.
        std::rethrow_exception(failure);
    } catch (...) {
        Application->HandleException(this);
    }
    // The editor that failed to hand its text over goes; the keyboard stays with the grid.
    setFocus();
}

}  // namespace vcl
