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

using TestChain = Chain<Model_qv2_b1, Model_qv2_b2, Model_qv2_b3, Model_qv2_b4, Model_qv2_b5>;
using TestBlocks = Blocks<TestChain, Model_bypass_section>;
using TestState = ProcessorST<TestBlocks>;
using TestHolder = ModelHolderST_new<TestState>;
