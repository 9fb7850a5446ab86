#pragma once

#include "Blocks.h"
#include "Chain.h"
#include "ModelHolder.h"
#include "Model_bypass_section.h"
#include "Model_qv2_b1.h"
#include "Model_qv2_b2.h"
#include "Model_qv2_b3.h"
#include "Model_qv2_b4.h"
#include "Model_qv2_b5.h"
#include "ProcessorST.h"

// The one configuration of the circuit engine this plug-in runs.
using CircuitChain = Chain<Model_qv2_b1, Model_qv2_b2, Model_qv2_b3, Model_qv2_b4, Model_qv2_b5>;
using CircuitBlocks = Blocks<CircuitChain, Model_bypass_section>;
using CircuitState = ProcessorST<CircuitBlocks>;
using CircuitHolder = ModelHolderST_new<CircuitState>;
