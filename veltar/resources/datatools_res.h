// Identifiers of the data tools' dialog templates (datatools.rc), shared with
// the C++ code in veltar/src/datawin.
#pragma once

// "Print the calibration protocol" (the protocols of the oven and the A/D converters).
#define IDD_CALIB_PROTOCOL 4001
#define IDC_CP_DEVMAKER 13
#define IDC_CP_DEVMODEL 15
#define IDC_CP_DEVFIRMWARE 17
#define IDC_CP_DEVSERIAL 19
#define IDC_CP_EXTRALABEL 20
#define IDC_CP_EXTRA 21
#define IDC_CP_METERMAKER 33
#define IDC_CP_METERMODEL 35
#define IDC_CP_METERFIRMWARE 37
#define IDC_CP_METERSERIAL 39
#define IDC_CP_METEREXTRALABEL 40
#define IDC_CP_METEREXTRA 41
#define IDC_CP_DATE 51
#define IDC_CP_NAME 53
#define IDC_CP_TEMPERATURE 55
#define IDC_CP_RESULT 57
#define IDC_CP_SIGNALS 60
#define IDC_CP_ROWS 61
#define IDC_CP_COPY 67
#define IDC_CP_PRINT 68
#define IDC_CP_MORE 69

// "Insert mark".
#define IDD_INSERT_MARK 4005
#define IDC_IM_TIMELABEL 20
#define IDC_IM_TIME 21
#define IDC_IM_COMMENT 41

// "Mark table".
#define IDD_MARK_TABLE 4003
#define IDC_MT_LIST 61
#define IDC_MT_COPY 67
#define IDC_MT_PRINT 68

// "Add time difference".
#define IDD_SELECT_PLOTS 4021
#define IDC_SP_LIST 11
#define IDC_SP_ALL 12

// "EMC test report" (the calibration protocol's ids, the level and the graph).
#define IDD_EMC_REPORT 4008
#define IDC_EMC_GRAPH 62

// "Calculate new calibration constants".
#define IDD_OVEN_CONSTANTS 4002
#define IDC_OC_TEXT 11
#define IDC_OC_COPY 12
