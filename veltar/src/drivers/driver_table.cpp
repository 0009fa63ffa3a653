// The built-in drivers, in the order the search and the lookups walk them.
// Rows are added here as drivers are built; the terminating row stays last.
#include "devices/driver_registry.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/virtual/comm_logger.h"
#include "drivers/virtual/demo_detector.h"
#include "drivers/virtual/ethernet_adc.h"
#include "drivers/virtual/mixing_unit.h"
#include "drivers/virtual/modbus_sensors.h"
#include "drivers/virtual/resistor_tester.h"
#include "drivers/virtual/usb_adc.h"
#include "drivers/virtual/digital_source.h"
#include "drivers/virtual/ping_tester.h"
#include "drivers/virtual/system_device.h"
#include "drivers/virtual/test_device.h"

// Pairs, row by row, the function that describes a driver with the function that sets up a device
// for it. The table holds nothing but function pointers, so it stays constant and creates no
// device by itself. No row count is kept here: the pair of null pointers marks the end, and a row
// placed behind it would be lost to a walk that stops there. Both functions of a row must belong
// together; SKD3083 has two rows, where Info6 goes with Create6 and Info7 with Create7. Moving a
// row changes the order of the walk.
const DriverRegistryEntry DriverRegistry[] = {
    {ZELM_Info, ZELM_Create},
    {VORNATIN_Info, VORNATIN_Create},
    {ZELMDEMO_Info, ZELMDEMO_Create},
    {ZANTO_Info, ZANTO_Create},
    {SKP5050_Info, SKP5050_Create},
    {SKP5100_Info, SKP5100_Create},
    {SKO202_Info, SKO202_Create},
    {VIRKA_Info, VIRKA_Create},
    {DRAV2600_Info, DRAV2600_Create},
    {RQ10_Info, RQ10_Create},
    {HVR_Info, HVR_Create},
    {SOLKA_Info, SOLKA_Create},
    {COLWASH_Info, COLWASH_Create},
    {BRASKON_Info, BRASKON_Create},
    {SELKOTE_Info, SELKOTE_Create},
    {SKD3070_Info, SKD3070_Create},
    {MORVELIN_Info, MORVELIN_Create},
    {GRESK_Info, GRESK_Create},
    {Z3150_Info, Z3150_Create},
    {KRAN_Info, KRAN_Create},
    {SKD3083_Info6, SKD3083_Create6},
    {SKD3083_Info7, SKD3083_Create7},
    {SKD3083SM_Info, SKD3083SM_Create},
    {SKD3084_Info, SKD3084_Create},
    {SKD3071_Info, SKD3071_Create},
    {AAASAMPLE_Info, AAASAMPLE_Create},
    {DEMO_Info, DEMO_Create},
    {W28_Info, W28_Create},
    {RTST_Info, RTST_Create},
    {G1K_Info, G1K_Create},
    {SYSD_Info, SYSD_Create},
    {PING_Info, PING_Create},
    {DSRC_Info, DSRC_Create},
    {TSTD_Info, TSTD_Create},
    {MODB_Info, MODB_Create},
    {KRM_Info, KRM_Create},
    {LOGR_Info, LOGR_Create},
    {nullptr, nullptr},
};
