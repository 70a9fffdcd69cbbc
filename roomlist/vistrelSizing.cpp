// Column sizing: the shown columns fill the grid's width; a dragged border is balanced
// against its neighbours. Widths in twips; "rounded" takes halves to the even neighbour.
#include "platform/settingsStore.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

#include <cmath>

namespace {
// nearbyint follows the current rounding mode, which by default sends halves to the even
// neighbour: 2.5 becomes 2 and 3.5 becomes 4.
double rounded(double v)
{
    return std::nearbyint(v); // the default rounding mode takes halves to even
}
} // namespace

// Adds every column, shown or not, and rounds after each addition, so the total matches the
// rounded sums used while sizing.
qint32 vistrelObj::totColumnWidths() const
{
    double t = 0;
    for (const auto& c : m_columns) t = rounded(t + c->ColWidth());
    return qint32(t);
}

qint32 vistrelObj::minGridWidth() const
{
    qint32 t = 0;
    for (const auto& c : m_columns) t += c->minColWidth;
    return t;
}

// With deletedCol -1, the grid's spare width is shared among all flexible columns (shown and not
// fixed) in proportion to their widths. Otherwise only the nearest flexible columns on either side
// of position deletedCol take it up.
void vistrelObj::resizeColumns(qint16 deletedCol)
{
    const int n = colCount();
    if (!m_grid || n == 0) return;
    // Every width is stored: one write of the settings file for all of them.
    const platform::settingsBatch gesture;
    inColumnSizing = true;
    m_grid->setRedraw(false);
    const double P = m_grid->twipsPerPixel();
    auto W = [&](int p) { return double(column(qint16(p)).ColWidth()); };
    auto M = [&](int p) { return double(column(qint16(p)).minColWidth); };
    auto flexible = [&](int p) { return column(qint16(p)).colIsActive() && !column(qint16(p)).colWidthFixed; };

    double T = 0;
    for (int p = 1; p <= n; ++p)
        if (flexible(p)) T = rounded(T + W(p));
    const double gridWidth = m_grid->Width();
    // E is the spare width in pixels. It is negative when the columns are wider than the grid.
    const double E = rounded((gridWidth - totColumnWidths()) / P);
    std::vector<double> A(size_t(n) + 1, 0);
    if (deletedCol == -1) {
        for (int p = 1; p <= n; ++p)
            A[size_t(p)] = flexible(p) ? rounded(std::max(W(p) + std::floor(E * (W(p) / T)) * P, M(p))) : rounded(W(p));
    } else {
        for (int p = 1; p <= n; ++p) A[size_t(p)] = rounded(W(p));
        int L = 0, R = 0;
        for (int p = deletedCol - 1; p >= 1 && !L; --p)
            if (flexible(p)) L = p;
        for (int p = deletedCol + 1; p <= n && !R; ++p)
            if (flexible(p)) R = p;
        // When flexible neighbours are found on both sides, each takes half; when only one is
        // found, it takes the whole change.
        if (L && R) {
            A[size_t(L)] = rounded(A[size_t(L)] + E / 2 * P);
            A[size_t(R)] = rounded(A[size_t(R)] + E / 2 * P);
        } else if (L) {
            A[size_t(L)] = rounded(A[size_t(L)] + E * P);
        } else if (R) {
            A[size_t(R)] = rounded(A[size_t(R)] + E * P);
        }
        if (R) A[size_t(R)] = std::max(A[size_t(R)], M(R));
        if (L) A[size_t(L)] = std::max(A[size_t(L)], M(L));
    }
    double S = 0;
    for (int p = 1; p <= n; ++p) S += A[size_t(p)];
    // D is what rounding left over. The rightmost flexible column absorbs it, so the widths add up
    // to the grid's width.
    const double D = rounded(gridWidth - S);
    if (D != 0) {
        for (int p = n; p >= 1; --p)
            if (flexible(p)) {
                // Deliberately never below its minimum, even when the grid is narrower than
                // the minimums allow: a column at width 0 reads as hidden, and the Info
                // column could then never be shown again.
                A[size_t(p)] = std::max(A[size_t(p)] + D, M(p));
                break;
            }
    }
    for (int p = 1; p <= n; ++p) {
        m_grid->setColWidth(p - 1, float(std::max(A[size_t(p)], 0.0)));
        // The column keeps the width the grid reports after the write, rounded, rather than the
        // value asked for.
        column(qint16(p)).setColWidth(float(rounded(m_grid->ColWidth(p - 1))));
    }
    // The view draws the new widths on the event loop's next turn.
    m_grid->setRedraw(true);
    inColumnSizing = false;
}

// Returns minus the width the shown columns at positions 1 to b hold above their minimums, or 0
// when no flexible column lies right of b to take the freed width.
qint32 vistrelObj::slackLeftOf(int b) const
{
    const int n = colCount();
    bool any = false;
    for (int p = b + 1; p <= n; ++p) {
        columnObj& c = column(qint16(p));
        if (c.colIsActive() && !c.colWidthFixed) any = true;
    }
    if (!any) return 0;
    double s = 0;
    for (int p = 1; p <= b; ++p) {
        columnObj& c = column(qint16(p));
        s = rounded(s + (c.colIsActive() ? c.ColWidth() - c.minColWidth : 0));
    }
    return qint32(-s);
}

// Returns the width the shown columns right of b hold above their minimums, or 0 when no flexible
// column lies at b or to its left to receive it.
qint32 vistrelObj::slackRightOf(int b) const
{
    const int n = colCount();
    bool any = false;
    for (int p = 1; p <= b; ++p) {
        columnObj& c = column(qint16(p));
        if (c.colIsActive() && !c.colWidthFixed) any = true;
    }
    if (!any) return 0;
    double s = 0;
    for (int p = b + 1; p <= n; ++p) {
        columnObj& c = column(qint16(p));
        s = rounded(s + (c.colIsActive() ? c.ColWidth() - c.minColWidth : 0));
    }
    return qint32(s);
}

// Handles at most one changed border per call. Setting inColumnSizing ends the loop, and it also
// makes the width changes made here return at once when they call back into this method.
void vistrelObj::resizeColumnWidths()
{
    if (inColumnSizing || !m_grid) return;
    const platform::settingsBatch gesture;
    const int n = colCount();
    auto W = [&](int p) { return double(column(qint16(p)).ColWidth()); };
    auto M = [&](int p) { return double(column(qint16(p)).minColWidth); };
    auto shownCol = [&](int p) { return column(qint16(p)).colIsActive(); };
    auto flexible = [&](int p) { return shownCol(p) && !column(qint16(p)).colWidthFixed; };
    auto slack = [&](int p) { return shownCol(p) ? W(p) - M(p) : 0.0; };
    auto put = [&](int p, double twips) {
        m_grid->setColWidth(p - 1, float(twips));
        column(qint16(p)).setColWidth(float(rounded(m_grid->ColWidth(p - 1))));
    };
    auto pin = [&](int p) { put(p, shownCol(p) ? M(p) : 0.0); };

    for (int p = 1; p <= n && !inColumnSizing; ++p) {
        double delta = rounded(m_grid->ColWidth(p - 1) - W(p));
        if (delta == 0) continue;
        m_grid->setRedraw(false);
        inColumnSizing = true;
        if (delta < 0) {
            // The shrink is capped by the slack on the left. A drag of -600 twips with 400 twips
            // of slack becomes -400.
            delta = std::max(delta, double(slackLeftOf(p)));
            if (delta == 0) {
                // When nothing can give, the grid's column goes back to its stored width.
                m_grid->setColWidth(p - 1, float(rounded(W(p))));
                continue;
            }
            // The first flexible column to the right gains what was freed. Columns passed on the
            // way are pinned to their minimum, or to 0 when hidden.
            for (int j = p + 1; j <= n; ++j) {
                if (!flexible(j)) {
                    pin(j);
                    continue;
                }
                put(j, rounded(W(j) + std::abs(delta)));
                break;
            }
            double r = std::abs(delta);
            // The shrink is taken from the dragged column first, then from columns further left,
            // each only down to its minimum.
            for (int k = p; k >= 1 && r > 0; --k) {
                const double take = std::min(r, slack(k));
                put(k, rounded(W(k) - take));
                r -= take;
            }
        } else {
            delta = std::min(delta, double(slackRightOf(p)));
            if (delta == 0) {
                m_grid->setColWidth(p - 1, float(rounded(W(p))));
                continue;
            }
            double r = delta;
            // The growth is paid for by columns to the right, nearest first, each down to its
            // minimum.
            for (int j = p + 1; j <= n && r > 0; ++j) {
                const double take = std::min(r, slack(j));
                put(j, rounded(W(j) - take));
                r -= take;
            }
            // The dragged column, or the nearest flexible column left of it, takes the whole
            // growth.
            for (int k = p; k >= 1; --k) {
                if (!flexible(k)) {
                    pin(k);
                    continue;
                }
                put(k, rounded(W(k) + delta));
                break;
            }
        }
    }
    // Drawing is turned back on only when some border was balanced.
    if (inColumnSizing) {
        m_grid->setRedraw(true);
        inColumnSizing = false;
    }
}
