#pragma once
// A stand-in for the engine control, registered under its CLSID in a temporary class file: it
// records every automation call and answers from tables the test fills.
#include "platform/mfc/Afx.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct StandInCall
{
    WORD kind;   // DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT or DISPATCH_METHOD
    DISPID id;
    std::vector<double> args;   // numbers and booleans (1 for true) as given
    std::string text;
};

struct StandInState
{
    std::vector<StandInCall> calls;
    std::map<DISPID, double> values;       // what gets answer (puts store here too)
    std::map<DISPID, std::string> texts;   // the string members
    std::map<std::pair<int, int>, std::pair<double, double>> hp;   // XYtoHP overrides; else (x, y)
    std::set<std::pair<int, int>> figures;  // points where InteractivityHit finds a linked figure
    std::set<DISPID> failing;               // members that raise a dispatch error
    COleControl *control = nullptr;         // the live instance
    int created = 0;
};

extern "C" StandInState *SkyglassStandInState();
