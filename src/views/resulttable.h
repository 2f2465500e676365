#pragma once

class QTableView;

// What every table of results in the window shares: read-only whole rows,
// Tab leaving for the next control (the arrows walk the rows), one line per
// row with long texts cut in the middle, and rows of one fixed height, so that
// the view never asks a million rows for their size. The selection mode and
// the columns stay each table's own.
void setUpResultTable(QTableView* table);
