// How the compositors reach the control-stream decoder behind their rule tree.
#include "playback/Compositors.h"
#include "playback/ControlStreamDecoder.h"

RuleRootNode *TakeNewestRuleTree(ControlStreamDecoder *decoder)
{
    return decoder ? decoder->getNewestTree() : nullptr;
}

ControlStreamDecoder *AsControlStreamDecoder(SampleProcessor *processor)
{
    return dynamic_cast<ControlStreamDecoder *>(processor);
}
