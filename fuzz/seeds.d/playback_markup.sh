#!/usr/bin/env bash
# Control-stream documents: the lens sources' default document, one with every tag, comments
# and line ends, and near-misses (a value at its length limit, deep nesting, a cut element).
set -euo pipefail
out=$1
printf '<RuleRootNode Width=500 Height=400><ViewPortControl StreamName="Stream: 0" ></ViewPortControl><SphericalOverlay SiteID=0 StreamName="Stream: 1" Lens=0 Dewarping="DeFisheye90"></SphericalOverlay><SphericalOverlay SiteID=1 StreamName="Stream: 2" Lens=1 Dewarping="Rectilinear"></SphericalOverlay><ViewPortDecorator StreamName="Stream: 0" xPos=850 yPos=100></ViewPortDecorator><AudioOverlay StreamName="Stream: 2" ></AudioOverlay></RuleRootNode>\0' >"$out/default"
cat >"$out/alltags" <<'DOC'
<# every tag>
<RuleRootNode Width=640 Height=480>
<VideoOverlay StreamName="video" SrcLeft=0 SrcTop=0 SrcWidth=10 SrcHeight=10 DestLeft=0 DestTop=0 DestWidth=300 DestHeight=200 InteractionType="ActivateThumbnail">
 <RCInteractivityScript>
  <SetBoolControlFlagCommand FlagName="f" Value="true">
  <StreamEnableDisableCommand StreamName="Stream: 1" Value="disable">
  <PlayerControlCommand Command="SeekPlaybackClickrelativeHoriz" Value=0>
  <SetGlobalVariableCommand Command="SetVariableClickrelativeVertScaled" VariableName="v" BoolValue="false" StringValue="s" IntegerValue=3 Min=-5 Max=5>
  <OpenURLCommand URL="http://example.org/" BrowserFrame="main">
  <StepFramesCommand Value=2>
  <NavigationCommand StreamName="Stream: 0">
 </RCInteractivityScript>
</VideoOverlay>
<FlagTest FlagName="f" Value="false">
 <InteractivityRegion Left=0 Top=0 Width=0 Height=0 InteractionType="ActivateHotspot"></InteractivityRegion>
 <TransparencyVideoOverlay StreamName="video" TransparencyVariableName="t" SrcLeft=0 SrcTop=0 SrcWidth=1 SrcHeight=1 DestLeft=0 DestTop=0 DestWidth=1 DestHeight=1 InteractionType="PrimaryDrag"></TransparencyVideoOverlay>
</FlagTest>
<InterpolatedVideoOverlay StreamName="video" StartPresentationTime=0 StartSrcLeft=0 StartSrcTop=0 StartSrcWidth=1 StartSrcHeight=1 StartDestLeft=0 StartDestTop=0 StartDestWidth=100 StartDestHeight=100 EndPresentationTime=1000 EndSrcLeft=0 EndSrcTop=0 EndSrcWidth=1 EndSrcHeight=1 EndDestLeft=200 EndDestTop=0 EndDestWidth=50 EndDestHeight=100 InteractionType="ActivateHotspot"></InterpolatedVideoOverlay>
<ThumbnailVideoOverlay StreamName="video" Image=1 NumImages=4 DestLeft=0 DestTop=0 DestWidth=10 DestHeight=10 InteractionType="SecondaryDrag"></ThumbnailVideoOverlay>
</RuleRootNode>
DOC
printf '<RuleRootNode>\r\n<FlagTest FlagName="%s" Value="true">\r</FlagTest>\n</RuleRootNode>' "$(printf 'x%.0s' $(seq 99))" >"$out/limit"
{ printf '<RuleRootNode>'; for _ in $(seq 300); do printf '<FlagTest FlagName="f" Value="true">'; done; } >"$out/deep"
{ printf '<RuleRootNode><ViewPortControl StreamName="Stream: 1"'; printf ' %.0s' $(seq 1000); printf 'X</ViewPortControl></RuleRootNode>'; } >"$out/cut"
