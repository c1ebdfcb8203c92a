#!/usr/bin/env bash
# Seeds of the sentence parser: the example, a built one, an empty one, one with a mode field.
set -euo pipefail
d=$1
printf '$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' > "$d/example"
printf '$GPRMC,123519.00,A,4807.0380,N,01131.0000,E,22.40,84.40,230394,3.1,W*44\r\n' > "$d/built"
printf '$GPRMC,,V,,,,,,,,,*31\r\n' > "$d/empty"
printf '$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A*0F' > "$d/mode"
