#pragma once
// The grid's gestures: what a press, a move, a release, a double click or a key on the
// room grid does. The grid adapter (roomlist/gridAdapter.h) turns the view's events into
// the calls below; the main window makes one object of this class and wires the two, so
// the rules have one implementation that runs without a view.
//
// Grid columns count from 0, the room list's from 1 (grid column c is list column c + 1);
// grid row 0 is the header row.
#include <QPoint>
#include <Qt>

class gridAdapter;
class vistrelObj;

// What a gesture starts in the main window.
class iGestureCommands {
public:
    virtual ~iGestureCommands() = default;
    // The Actions menu as a pop-up (its items enabled as it opens).
    virtual void showActionMenu(const QPoint& globalPos) = 0;
    // The View menu's opening step, then its Columns submenu as a pop-up.
    virtual void showColumnsMenu(const QPoint& globalPos) = 0;
    virtual void openWebPage() = 0;
    virtual void viewLog() = 0;
    virtual void enterPassword() = 0;
};

// The colour a pressed header cell takes: the system's button shadow (system colour 16).
constexpr qint32 colourButtonShadow = 0x808080;

class gridGestures {
public:
    gridGestures(vistrelObj& list, gridAdapter& grid, iGestureCommands& commands);

    // Every column mark back to none, as when the window loads.
    void reset();

    // A button went down over grid row mouseRow (0 the header) and column mouseCol, at x, y
    // (twips from the grid's left and top edges).
    void mouseDown(Qt::MouseButton button, int mouseRow, int mouseCol, double x, double y);
    // The mouse moved; inGrid: it is over the grid (a drag that leaves it ends).
    void mouseMove(Qt::MouseButtons held, int mouseRow, int mouseCol, double x, double y, bool ctrl, bool inGrid);
    void mouseUp(Qt::MouseButton button, const QPoint& globalPos);
    // A double click, at the place of its press (down x).
    void doubleClick();
    // Ctrl+A and Esc; other keys are the grid's own. True when the key was taken.
    bool keyPress(int key, Qt::KeyboardModifiers modifiers);

    // A click on a header cell that was no drag: a column other than the sorted one
    // becomes the sort column, ascending; the sorted one changes direction. Deliberately
    // the column sorted by, not the header clicked last, so that a click always leaves
    // the rooms sorted by the clicked column.
    void headerClick(int gridCol);
    // A header dragged from grid column src and dropped with the marker at grid column
    // marker: dragged left it lands before the marked column, dragged right after it.
    void headerDrop(int src, int marker);
    // A double click on grid column c of the selected rows, by the column's rule.
    void doubleClickColumn(int gridCol);
    // Right press below the header on a room row outside the selection: that row alone.
    void rightPressOnRows(int mouseRow);
    void selectAll();
    void selectNone();

    int pressedColumn() const { return m_pressedCol; }
    int dragSourceColumn() const { return m_dragSrc; }
    int markerColumn() const { return m_markerCol; }

private:
    void giveHeaderFixedColour(int gridCol);
    void endDrag();
    int columnAtX(double x) const;

    vistrelObj& m_list;
    gridAdapter& m_grid;
    iGestureCommands& m_commands;
    double m_downX = 0, m_downY = 0;
    int m_pressedCol = -1;
    int m_dragSrc = -1;
    int m_markerCol = -1;
    // The cell the tip was last asked for; none at first, so that the first cell the mouse
    // enters, the top left one included, asks for its tip.
    int m_tipRow = -1, m_tipCol = -1;
};
