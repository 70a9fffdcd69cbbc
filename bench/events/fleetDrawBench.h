#pragma once
// The fleet charts drawn over N rooms' history of D days: see fleetDrawBench.cpp.
// Prints its figures; returns 0, or 1 when the history could not be made or read.
// drawnMs: the time until every chart was drawn.
int fleetDrawBench(int rooms, int days, double* drawnMs = nullptr);
