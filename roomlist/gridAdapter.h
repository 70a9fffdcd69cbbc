#pragma once
// What the room list expects of the platform grid, over our own table model: header
// row 0, cell text and pictures with their alignments and colours, the current row and
// the selection end, a redraw switch, column widths in twips, the grid's width and the
// cell under the mouse. It works without a view (tests, benchmarks, the poller); attachView
// binds a table view, which then shows the model and reports the operator's gestures.
#include "roomlist/gridCell.h"

#include <QObject>
#include <QPoint>

#include <vector>

class QTableView;
class roomGridModel;
class gridViewBinding;

// What the grid asks of the table view bound to it. The binding (roomlist/view/gridView.cpp)
// sits in the roomlistview library with the widgets, so the grid itself links none.
class iGridView {
public:
    virtual ~iGridView() = default;
    virtual QTableView* table() const = 0;
    // Shows the grid's current row and selection end as the view's selection.
    virtual void showSelection() = 0;
    virtual void repaintRows() = 0;
    virtual void repaintHeader() = 0;
    // The view follows the hidden state of these grid rows.
    virtual void followRowVisibility(const std::vector<int>& rows) = 0;
    virtual void holdUpdates(bool hold) = 0;
    // Widths in twips.
    virtual float colWidth(int col) const = 0;
    virtual void setColWidth(int col, float twips) = 0;
    virtual float width() const = 0;
    virtual bool laidOut() const = 0;
};

class gridAdapter : public QObject {
    Q_OBJECT
public:
    explicit gridAdapter(QObject* parent = nullptr);
    ~gridAdapter() override;

    roomGridModel* model() const { return m_model; }
    // Shows the grid in view (not owned): model, drawing, header, whole-row selection.
    // Defined with the binding (roomlist/view/gridView.cpp, library roomlistview).
    void attachView(QTableView* view);
    QTableView* view() const { return m_view ? m_view->table() : nullptr; }

    int Rows() const;
    void setRows(int rows);
    // The grid is about to grow to this many rows (header included): room for them now.
    void reserveRows(int rows);
    int Cols() const;
    void setCols(int cols);
    int Row() const { return m_row; }
    void setRow(int row);
    int RowSel() const { return m_rowSel; }
    void setRowSel(int row);
    int Col() const { return m_col; }
    void setCol(int col) { m_col = col; }
    int ColSel() const { return m_colSel; }
    void setColSel(int col);
    bool Redraw() const;
    void setRedraw(bool on);
    // 0 never shown, 1 always, 2 while the grid has the focus.
    int HighLight() const { return m_highLight; }
    void setHighLight(int mode);

    gridCell& cellRef(int row, int col);
    const gridCell& cell(int row, int col) const;
    QString TextMatrix(int row, int col) const;
    // Moves whole columns with their cells and widths: newOrder[i] is the old column now at i.
    void moveColumns(const std::vector<int>& newOrder);
    // Moves whole data rows: newOrder[i] is the old data row (0-based) now at i.
    void moveRows(const std::vector<int>& newOrder);

    // Hides or shows a data row (grid row, 1-based); row numbers do not change. The view
    // follows at applyRowVisibility or, at the latest, once control returns to the event
    // loop, for all rows changed meanwhile together: each row hidden or shown alone would
    // have it lay out every row again. A row the view does not show yet takes its state
    // when it comes.
    void setRowHidden(int row, bool hidden);
    // Hides and shows in the view the rows changed since it last followed.
    void applyRowVisibility();
    bool RowHidden(int row) const;
    // While held, the view does not lay itself out again after each row hidden or shown.
    void holdRowVisibility(bool hold);

    // Widths in twips; what the grid holds after a write may be snapped to whole pixels.
    float ColWidth(int col) const;
    void setColWidth(int col, float twips);
    // Left edge of a column, twips from the grid's left edge.
    float ColPos(int col) const;
    // Inner width available to the columns, twips.
    float Width() const;
    // True once a view is attached and shown; before that Width() answers a provisional
    // value that no column sizing may use.
    bool laidOut() const;
    void setWidth(float twips); // without a view only
    float twipsPerPixel() const { return m_twipsPerPixel; }
    void setTwipsPerPixel(float p) { m_twipsPerPixel = p; }

    // The cell under the mouse as grid row and column (row 0 the header, -1 none).
    int MouseRow() const { return m_mouseRow; }
    int MouseCol() const { return m_mouseCol; }

    // The drop marker of a header drag: over grid column col (-1 none), at its right
    // border when after, else at its left one.
    void setDropMarker(int col, bool after);
    int dropMarker() const { return m_markerCol; }
    bool dropMarkerAfter() const { return m_markerAfter; }

signals:
    // A button went down over a cell (row 0 the header); x, y in twips from the grid's
    // left and top edges. A press on a header border (the view's own column sizing) is
    // not reported.
    void mousePressed(Qt::MouseButton button, int row, int col, double x, double y);
    // The mouse moved (buttons held); ctrl: exactly the Ctrl key is held; inGrid: over
    // the grid at all.
    void mouseMoved(Qt::MouseButtons held, int row, int col, double x, double y, bool ctrl, bool inGrid);
    void mouseReleased(Qt::MouseButton button, const QPoint& globalPos);
    // A double click with the left button on the room rows.
    void doubleClicked();
    // Ctrl+A or Esc on the grid (the view's own handling of these keys is kept out).
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    // A left-button release anywhere in the grid (its header and column borders included),
    // once the view has handled it: the room list looks for borders the operator dragged.
    void leftButtonReleased();
    // The view took a new width.
    void widthChanged();
    // The operator changed the current row or the selection.
    void selectionChanged();

private:
    friend class gridViewBinding;
    void showSelection();

    roomGridModel* m_model;
    iGridView* m_view = nullptr; // owned by the view it binds
    int m_row = 0, m_rowSel = 0, m_col = 0, m_colSel = 0;
    int m_highLight = 2;
    float m_twipsPerPixel = 15;
    float m_width = 0;
    std::vector<float> m_widths;          // without a view
    std::vector<char> m_rowHidden;        // by data row
    std::vector<int> m_visibilityPending; // grid rows the view has yet to follow
    bool m_visibilityPosted = false;
    int m_mouseRow = -1, m_mouseCol = -1;
    int m_markerCol = -1;
    bool m_markerAfter = false;
    bool m_settingSelection = false;
    bool m_releasePending = false;
};
