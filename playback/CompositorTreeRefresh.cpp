// Until the control-stream decoder is built, a rule tree has no newer one to give.
#include "playback/Compositors.h"

RuleRootNode *TakeNewestRuleTree(ControlStreamDecoder *)
{
    return nullptr;
}

ControlStreamDecoder *AsControlStreamDecoder(SampleProcessor *)
{
    return nullptr;
}
