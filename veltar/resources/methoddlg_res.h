// Identifiers of the method settings dialog's templates, shared by
// methoddlg.rc and the dialog code.
#pragma once

#define IDD_METHOD 2000
#define IDD_MDL_INFO 2010
#define IDD_MDL_ANALYSIS 2020
#define IDD_MDL_DEVICES 2030
#define IDD_MDL_DEVINFO 2031
#define IDD_MDL_WAIT 2032
#define IDD_MDL_SETUP 2033
#define IDD_MDL_COMM 2034
#define IDD_MDL_PARAMS 2036
#define IDD_MDL_STARTSTOP 2037
#define IDD_MDL_SIGNALS 2038
#define IDD_MDL_NAME 2039
#define IDD_MDL_SEARCHRESULTS 2045
#define IDD_MDL_CONTROL 2050
#define IDD_MDL_TIMETABLE 2051
#define IDD_MDL_CTLPROPS 2052
#define IDD_MDL_FRACTION 2053
#define IDD_MDL_ACTIONS 2054
#define IDD_MDL_FRACTIONSIM 2055
#define IDD_MDL_TABLEOPS 2056
#define IDD_MDL_OTHER 2070
#define IDR_MDL_TABLEMENU 16000
// The signal page's own "Offset and scale settings" (one signal, no x
// fields). The program holds every template under one instance, so it cannot
// share the number of the station's and data window's 2402.
#define IDD_MDL_OFFSETSCALE 2452
