# Made-up cartridge contents for the simulator (never a real game): a ROM
# with a valid header followed by text and blank (erased) flash, and a save.
# Sourced by scripts/demo.sh and scripts/test-docs.sh.

# `yes | head` ends yes with SIGPIPE, which pipefail would take for a failure.
repeat_text() { yes "$1" | head -c "$2" || true; }

# The 192-byte ROM header: title (12 bytes at most), game code (4), maker
# "01", the fixed byte 0x96, version, and the complement check at 0xBD.
rom_header() {
  local title=$1 code=$2 version=$3 sum=0 byte fields
  fields="$(printf '%.12s' "$title" | od -An -tu1) $(printf '%s01' "$code" | od -An -tu1) 150"
  head -c 160 /dev/zero
  { printf '%.12s' "$title"; head -c 12 /dev/zero; } | head -c 12
  printf '%s01\226' "$code"
  head -c 9 /dev/zero   # unit code, device type, reserved
  printf "\\$(printf '%03o' "$version")"
  for byte in $fields $version; do sum=$((sum + byte)); done
  printf "\\$(printf '%03o' $(((-sum - 0x19) & 0xFF)))"
  head -c 2 /dev/zero
}

# made_up_rom FILE TITLE CODE VERSION DATA_BYTES TOTAL_BYTES: the header and
# text up to DATA_BYTES, then blank flash (0xFF) up to TOTAL_BYTES.
made_up_rom() {
  local file=$1 title=$2 code=$3 version=$4 data=$5 total=$6
  { rom_header "$title" "$code" "$version"
    repeat_text "$title: a made-up cartridge for the simulator. " $((data - 192))
    head -c $((total - data)) /dev/zero | tr '\0' '\377'; } > "$file"
}

# made_up_save FILE BYTES
made_up_save() { repeat_text 'save data ' "$2" > "$1"; }
