// The built-in drivers, in the order the search and the lookups walk them.
// Rows are added here as drivers are built; the terminating row stays last.
#include "devices/driver_registry.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/virtual/demo_detector.h"
#include "drivers/virtual/ethernet_adc.h"
#include "drivers/virtual/hid_starter.h"
#include "drivers/virtual/loop_starter.h"
#include "drivers/virtual/serial_starter.h"
#include "drivers/virtual/resistor_tester.h"
#include "drivers/virtual/usb_adc.h"
#include "drivers/virtual/usb_digital.h"
#include "drivers/virtual/digital_source.h"
#include "drivers/virtual/ping_tester.h"
#include "drivers/virtual/system_device.h"
#include "drivers/virtual/test_device.h"

const DriverRegistryEntry DriverRegistry[] = {
    {ZELM_Info, ZELM_Create},
    {VORNATIN_Info, VORNATIN_Create},
    {ZELMDEMO_Info, ZELMDEMO_Create},
    {ZANTO_Info, ZANTO_Create},
    {SKP5050_Info, SKP5050_Create},
    {SKP5100_Info, SKP5100_Create},
    {SKO202_Info, SKO202_Create},
    {SKD3070_Info, SKD3070_Create},
    {DEMO_Info, DEMO_Create},
    {W28_Info, W28_Create},
    {RTST_Info, RTST_Create},
    {G1K_Info, G1K_Create},
    {SYSD_Info, SYSD_Create},
    {PING_Info, PING_Create},
    {DSRC_Info, DSRC_Create},
    {TSTD_Info, TSTD_Create},
    {B30H_Info, B30H_Create},
    {B30_Info, B30_Create},
    {LOOP_Info, LOOP_Create},
    {B88_Info, B88_Create},
    {nullptr, nullptr},
};
