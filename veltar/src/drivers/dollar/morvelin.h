// The MORVELIN detector and its twin built for another firm (the DRAV2600
// detector): the points where the twin's driver runs otherwise, read by the
// shared routines from the variant the twin's create sets (DRV_SetVariant).
#pragma once

struct DeviceContext;

struct MorvelinTwin {
    int (*identify)(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
    bool swapped;               // wavelength at index 7 and the analog offset at 8
    bool secondaryOnType1;      // the secondary lamp is Type 1's (else any Type's but 1)
    bool pauseAfterWavelength;  // a short pause before the wavelength command's reply is judged
    bool takesModel;            // initiation takes the instrument's model instead of checking it
    bool offsetAtInit;          // initiation sends the analog-output offset
    bool pauseAfterLampStep;    // the pause after the lamp step whether or not the lamp was awaited
};

// The twin's.
extern const MorvelinTwin kDrav2600Twin;

// Record indexes of the MORVELIN table that the twin keeps.
enum MorvelinParam {
    MORV_TYPE = 0,
    MORV_LAMP = 1,
    MORV_SEC_CONTROL = 2,
    MORV_SEC_LAMP = 3,
    MORV_AO_OFFSET = 7,
    MORV_WAVELENGTH = 8,
    MORV_SAMPLE = 14,
    MORV_REFERENCE = 15,
};
