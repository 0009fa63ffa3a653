// Identifiers of the data window's dialog templates (datawin.rc), shared
// with the C++ code in veltar/src/datawin.
#pragma once

// Open dialog's preview (a child placed under the file dialog's controls).
#define IDD_DFL_OPENPREVIEW 5000
#define IDC_DFL_GROUP 5001
#define IDC_DFL_PREVIEW 5002
#define IDC_DFL_SHOWALL 5003
#define IDC_DFL_OVERLAY 5004
#define IDC_DFL_GRAPH 5010
#define IDC_DFL_METHOD 5011
#define IDC_DFL_SAMPLEID 5013
#define IDC_DFL_SAMPLEDESCR 5014
#define IDC_DFL_INJECTION 5015
#define IDC_DFL_ANALYST 5016

// Pages of the data window's tab controls (children without items).
// The empty child page of veltar.rc (IDD_ONLINEPAGE): the on-line window's
// device panels and the data window's pages share one template, as they share
// its number.
#define IDD_DW_PAGE 2600
// "Plots selection" (built in code).
#define IDD_PSEL_PLOTS 6000
// "Data information", "Make a note", "Offset data edit".
#define IDD_DW_DATAINFO 2201
#define IDD_DW_NOTE 2202
#define IDD_DW_OFFSET 2205
// "Edit data" and its "Edit plot data".
#define IDD_DW_EDITDATA 2203
#define IDD_DW_EDITPLOTDATA 2204
// "Graph settings" (one template with the station's default graph settings:
// IDD_GRAPHSETTINGS of veltar.rc, so the program holds a single 2400) and
// "Offset and scale settings".
#define IDD_DW_GRAPHSETTINGS 2400
#define IDD_DW_OFFSETSCALE 2402
// "Export data" (one template, six variants chosen by the file type).
#define IDD_DEXP_EXPORT 2311
