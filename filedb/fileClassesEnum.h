#pragma once
// The classes of maker's files the database keeps; the values cross to the main program.
#include <QtGlobal>

enum fileClassesEnum : qint32 {
    fcPanelDrivers = 1,
    fcPanelFW = 2,
    fcPanelRoomFiles = 3,
    fcOstrikFW = 4,
    fcOstrikWebrom = 5,
    fcLegendGIFs = 6,
    fcKQAppFiles = 7,
    fcKQAppHelp = 8,
    fcVRAppFiles = 9,
    fcVRAppHelp = 10,
    fcVRGHVFiles = 11, // declared for callers; no location exists for it
    fcTQXFW = 12,
};
