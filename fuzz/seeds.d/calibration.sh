#!/usr/bin/env bash
# Seeds for fuzz_calibration: calibration texts of both models, written from their column tables.
set -euo pipefail
out=$1
mkdir -p "$out"
header='sensor id,camera,date,time,ccd width,ccd height, fisheye,heading,pitch,bank,xoffset,yoffset,phi0,lambda0,phi1,lambda1,phi2,lambda2,phi3,lambda3,lens phi,lens lambda,a00,a01,a02,a10,a11,a12,a20,a21,a22,rendering order, PTZ'
lens='0,1,No Date,No Time,1216,1216,2.5,0.01,0.02,0.03,1.5,-2.5,-35.264,-45,-35.264,45,35.264,45,35.264,-45,0,0,1,0,0,0,1,0,0,0,1,4,1'
printf '%s\n0,1,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n%s\n' "$header" "$lens" >"$out/first_one_lens"
printf '%s\n0,2,\n%s\n%s' "$header" "$lens" "${lens%,1}" >"$out/first_two_no_ptz_no_newline"
printf '%s\n0,3,\n%s\n' "$header" "$lens" >"$out/first_missing_lines"
lens2='1,3,Front Pane ,1212,1216,0,1,0,1.57,606,606,0,0,-0.62,-0.79,-0.62,0.79,0.62,0.79,0.62,-0.79,0,-0.000122792,0.999195,0.0401271,-0.715139,0.0279604,-0.698422,-0.698982,-0.0287822,0.71456,5,0,'
printf 'CurvoIISensor,,,\nsensor1,0.0, 2006-06-27 12:32:12.000,1,\nlensID,projectionType,cameraID\n%s\n' "$lens2" >"$out/second_full"
printf 'sensor1,0.0, 2006-06-27 12:32:12.000,1,,,,\n%s\n' "$lens2" >"$out/second_compact"
printf 'CurvoIISensor,\nsensor1,0.1,d,1,\nc\n%s\n' "$lens2" >"$out/second_wrong_version"
