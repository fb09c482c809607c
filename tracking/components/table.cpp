// The component-type table: nine rows in their fixed order. Matching tries rows
// from the last to the first, so the order decides which row a type name takes.
#include "tracking/componenttype.h"

#include "tracking/components/aperture.h"
#include "tracking/components/blockage.h"
#include "tracking/components/bmagnet.h"
#include "tracking/components/drift.h"
#include "tracking/components/marssource.h"
#include "tracking/components/particle.h"
#include "tracking/components/rf.h"
#include "tracking/components/rodsource.h"
#include "tracking/components/solenoid.h"

const ComponentType* const componenttypes[] = {
    &rodsource_type, &marssource_type, &blockage_type, &solenoid_type, &bmagnet_type,
    &aperture_type,  &rf_type,         &particle_type, &drift_type,
};

static_assert(sizeof(componenttypes) / sizeof(componenttypes[0]) == COMPONENT_TYPE_COUNT,
              "the component-type table has nine rows");
static_assert(RODSOURCE_RTD_BYTES <= RTD_SIZE, "rodsource run-time data fits the cell");
static_assert(BLOCKAGE_RTD_BYTES <= RTD_SIZE, "blockage run-time data fits the cell");
static_assert(sizeof(SolenoidRTD) <= RTD_SIZE, "solenoid run-time data fits the cell");
static_assert(BMAGNET_RTD_BYTES <= RTD_SIZE, "bmagnet run-time data fits the cell");
static_assert(APERTURE_RTD_BYTES <= RTD_SIZE, "aperture run-time data fits the cell");
static_assert(RF_RTD_BYTES <= RTD_SIZE, "RF run-time data fits the cell");
