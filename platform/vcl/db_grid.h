#pragma once
// TDBGrid: the data-aware grid. It shows its data source's dataset through a DataSourceModel
// and acts on that dataset alone: edits join the dataset's change log and reach a server only
// when something applies updates.
//
// With its default options (editing, titles, indicator, column resizing, lines, tabs, delete
// confirmation):
//   - one column per visible field, titled with its display name, rebuilt at each open; an
//     indicator column on the left marks the current record; the grid is empty while the
//     dataset is closed;
//   - the grid's current row is the dataset's current record, both ways;
//   - typing into a text-like cell, F2 or a double click edits it in place, which puts the
//     dataset into edit state when the data source's AutoEdit allows; blob cells are never
//     edited in place;
//   - Insert inserts a record; Down on the last record appends one; Ctrl+Delete asks
//     "Delete record?" (OK, Cancel) and deletes the current record on OK; Esc cancels the
//     edit; Tab and Shift+Tab move between cells, on to the next row (appending after the
//     last one) and back to the previous one.
// Every failure of the dataset goes to the application's default exception handler.
//
// Ownership: borrows the data source, which must outlive the grid or be replaced first.

#include <QTableView>

#include <exception>
#include <string>

#include "platform/midas/data_source.h"
#include "platform/vcl/control.h"
#include "platform/vcl/data_source_model.h"

namespace vcl {

class TDBGrid : public QTableView, public TControl {
    Q_OBJECT

  public:
    TDBGrid(QWidget* parent, std::string name);

    QWidget& Widget() override { return *this; }

    midas::TDataSource* DataSource() const { return model_.DataSource(); }
    void SetDataSource(midas::TDataSource* source);

    const TFont& TitleFont() const { return titleFont_; }
    void SetTitleFont(const TFont& font);

    void ChangeScale(int m, int d) override;

    static constexpr const char* kDeleteRecordQuestion = "Delete record?";

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

  private:
    enum class KeyAction { None, Insert, Append, Delete, Cancel, NextCell, PriorCell };

    KeyAction actionFor(const QKeyEvent& event) const;
    void run(KeyAction action);
    void deleteAfterConfirmation();
    void cancelEdit();
    void moveToCell(int row, int column);
    bool onLastRow() const;

    void followActiveRow(int row);
    void fitColumns();
    void showFailure(std::exception_ptr failure);

    DataSourceModel model_;
    TFont titleFont_;
    // Set while the grid follows the dataset, so that its own move is not sent back.
    bool following_ = false;
};

}  // namespace vcl
