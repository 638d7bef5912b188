#!/usr/bin/env bash
# The command line and the options file as a user meets them: the real program, standard
# input closed (nothing may wait for Return) and no display, each run compared whole with
# the output and the exit status it must give.
set -u
bin="$QV_BINARY_DIR/quilview"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

source "$(dirname "$0")/../common/program_texts.sh"
allowed='(?|h|help|f|utf8|noutf8|nm|cm|pm|bui|tui|buix|tuix|ncd|ncs|tds|nvd|vd|nvf|vf|term|cfg).'

# The output of a refused option: banner, the message, the hint, then the prompt.
refusal() { printf '\n%s\n\n%s\n%s\n%s' "$banner" "$1" "$hint" "$prompt"; }

# check NAME STATUS EXPECTED ARGS...
check() {
  local name=$1 status=$2 expected=$3
  shift 3
  local out rc
  out=$(cd "$work" && env -u DISPLAY timeout 20 "$bin" "$@" </dev/null 2>&1)
  rc=$?
  if [ "$rc" != "$status" ] || [ "$out" != "$expected" ]; then
    echo "FAIL: $name (status $rc, wanted $status)"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$out") | head -20
    failures=$((failures + 1))
  fi
}

# file NAME CONTENT: an options file in the work folder (printf escapes in CONTENT).
file() { printf "$2" >"$work/$1"; }

# --- command lines -------------------------------------------------------------------------
check "no option" 0 ""
check "slash prefix" 0 "" /tuix -nm -ncd -ncs -vd -nvf -tds -utf8 -cfg whatever.cfg -term no
check "case matters" 1 "$(refusal "Value \"TUIX\" is not allowed for option
$allowed")" -TUIX
check "keyword of the sibling" 1 "$(refusal "Value \"cui\" is not allowed for option
$allowed")" -cui
check "bare name" 1 "$(refusal 'Option "image.img" is unknown.')" image.img
check "two mouse options" 1 "$(refusal 'Option "-nm|-cm|-pm"
must be defined only once.')" -nm -pm
check "verify twice" 1 "$(refusal 'Option "-nvd"
must be defined only once.')" -vd -nvd
check "utf8 twice" 1 "$(refusal 'Option "utf8|noutf8"
must be defined only once.')" -utf8 -noutf8
check "first error only" 1 "$(refusal 'Option "first" is unknown.')" first -TUIX -nm -nm
check "-f last" 1 "$(refusal 'Options file name is not given (-f <options file name>).')" -nm -f
check "-term last" 1 \
  "$(refusal 'Terminal program name is not given (-term <terminal program>|no).')" -term
check "-cfg last" 1 \
  "$(refusal 'Configuration file name is not given (-cfg <configuration file name>).')" -cfg
file bad.opt 'lang=fr\n'
check "two -f" 1 "$(refusal 'Option "-f"
must be defined only once.')" -f bad.opt -f bad.opt
check "-f takes the next argument" 1 "$(refusal 'Error opening/creating file
-h:
no such file or directory.')" -f -h

# Help wins over every error, also over one that stopped the loop. The usage pages after
# 23 lines of the 24-line default window.
usage_top=$(usage_lines 1 23)
usage_rest=$(usage_lines 24)
usage=$(printf '\n%s\n\n%s\n%s%s\n%s' "$banner" "$usage_top" "$prompt" "$usage_rest" "$prompt")
for help in -h '-?' -help /h; do check "usage $help" 1 "$usage" -TUIX "$help" bare; done
check "usage before a missing file name" 1 "$usage" -h -f

# --- options files -------------------------------------------------------------------------
# check_file NAME STATUS EXPECTED CONTENT [ARGS...]
check_file() {
  local name=$1 status=$2 expected=$3 content=$4
  shift 4
  file options.txt "$content"
  check "options file: $name" "$status" "$expected" "$@" -f options.txt
}
once() { refusal "Option \"$1\"
must be defined only once."; }
support_message='Support options (disk, floppy, device and raw_file) cannot be used together.'

check_file "empty" 0 "" ""
check_file "comments and blank lines" 0 "" "; a comment\n\n   \n\t; another\n"
check_file "every accepted key" 0 "" "utf8=no\ndisk=3\nstdaccess=1\nstdaccess=2\nmain_part=1\next_part=5\nmouse=poll\ncheck_drive=no\nverify_disk_write=yes\nverify_file_write=no\nverify_free_size=no\ntest_disk_size=4\ntest_disk_size=5\nuser_interface=text_bios_ext\nmount=2:C\nmount=3:0/1,5\nmount=4: 1/7\ngmt=-0h30\nmax_mem_size=10 KB\nheads_sectors=255/63\ncfg_file=my.cfg\n"
check_file "disk twice" 1 "$(once disk=)" "disk=1\ndisk=2\n"
check_file "disk then floppy" 1 "$(refusal "$support_message")" "disk=1\nfloppy=0\n"
check_file "floppy then disk" 1 "$(refusal "$support_message")" "floppy=0\ndisk=1\n"
check_file "raw_file then disk" 1 "$(refusal "$support_message")" "raw_file=a.img\ndisk=1\n"
check_file "blank before the equals sign" 1 \
  "$(refusal 'Option "disk =3" is unknown (at line 3 of options file).')" "; disks\n\n  disk =3\n"
check_file "capital key" 1 "$(refusal 'Option "Disk=3" is unknown (at line 1 of options file).')" \
  "Disk=3\n"
check_file "key of the sibling" 1 \
  "$(refusal 'Option "lang=fr" is unknown (at line 1 of options file).')" "lang=fr\n"
check_file "environment variable" 1 "$(refusal "Value \"$HOME\" is not allowed for option disk=
(0..127).")" "disk=%%HOME%%\n"
check_file "two percent signs" 1 "$(refusal 'Value "5%" is not allowed for option disk=
(0..127).')" "disk=5%%%%\n"
check_file "unknown variable" 1 "$(refusal 'Environment variable "QV_NO_SUCH_VARIABLE" is unknown.')" \
  "disk=%%QV_NO_SUCH_VARIABLE%%\n"
check_file "empty raw file name" 1 \
  "$(refusal 'File name given into options file is not valid (line 2).')" "\nraw_file=   \n"
check_file "empty configuration file name" 1 \
  "$(refusal 'File name given into options file is not valid (line 1).')" "cfg_file=\n"
check_file "configuration file after -cfg" 1 "$(once cfg_file=)" "cfg_file=b.cfg\n" -cfg a.cfg

mount_format='Format of mount= option ("FORMAT") is wrong, it shall be either
<drive number>:<disk number>/<main part. number>,<extended part. number>
with ",<extended part. number>" that must not be given for a main partition,
or <drive number>:<drive letter> to mount a Windows device.'
check_file "mount without colon" 1 "$(refusal "${mount_format/FORMAT/2C}")" "mount=2C\n"
check_file "mount of two letters" 1 "$(refusal "${mount_format/FORMAT/2:CD}")" "mount=2:CD\n"
check_file "mount with a logical partition of main 5" 1 \
  "$(refusal "Value \"5\" is not allowed for option mount= (main partition number part, after '/')
(1..4).")" "mount=0:0/5,1\n"
check_file "blank before the colon" 1 \
  "$(refusal "Value \"2 \" is not allowed for option mount= (drive number part, before ':')
(0..2147483647).")" "mount=2 :C\n"
check_file "heads and sectors words" 0 "" "heads_sectors=parttable\n"
check_file "heads and sectors letter" 1 "$(refusal 'Format of heads_sectors= option ("x") is wrong, it shall be: "default", "standard",
"extended", "parttable" or "<number of heads>/<number of sectors>".')" "heads_sectors=x\n"
check_file "no heads" 1 "$(refusal "Value \"0\" is not allowed for option heads_sectors= (heads number part, before '/')
(1..256).")" "heads_sectors=0/63\n"
check_file "64 sectors" 1 "$(refusal "Value \"64\" is not allowed for option heads_sectors= (sectors number part, after '/')
(1..63).")" "heads_sectors=255/64\n"
check_file "unknown heads word" 1 "$(refusal 'Value "Default" is not allowed for option heads_sectors=
(default|standard|extended|parttable).')" "heads_sectors=Default\n"
check_file "yes after a disk number" 1 "$(once test_disk_size=)" "test_disk_size=0\ntest_disk_size=yes\n"
check_file "disk number after yes" 1 "$(once test_disk_size=)" "test_disk_size=yes\ntest_disk_size=0\n"
check_file "disk number after -tds" 1 "$(once test_disk_size=)" "test_disk_size=1\n" -tds
check_file "console interface" 1 "$(refusal 'Value "console" is not allowed for option user_interface=
(text|text_bios|text_ext|text_bios_ext).')" "user_interface=console\n"
check_file "mouse word" 1 "$(refusal 'Value "Yes" is not allowed for option mouse=
(yes|no|poll).')" "mouse=Yes\n"
check_file "extended without main" 1 "$(refusal 'Main partition number must be given if you want to give extended partition
number.')" "disk=0\next_part=5\n"
check_file "main partition 5 with an extended one" 1 "$(refusal 'Value "5" is not allowed for option main_part=
(1..4).')" "disk=0\nmain_part=5\next_part=1\n"
check_file "main partition 5 alone" 0 "" "disk=0\nmain_part=5\n"
check_file "main without disk" 1 "$(refusal 'Disk number must be given if you want to give partition number.')" \
  "main_part=1\n"
check_file "device that is no block device" 1 "$(refusal 'Value "/dev/null" is not allowed for option device=
(value shall be path to a block device).')" "device=/dev/null\n"
check_file "time offset" 1 "$(refusal 'Value "60" is not allowed for option gmt=
(0..59).')" "gmt=1h60\n"
check_file "memory unit" 1 "$(refusal 'Value "GB" is not allowed for option max_mem_size=
(kb|ko|kB|Kb|Ko|KB|Mb|Mo|MB).')" "max_mem_size=1GB\n"
check_file "-vd and verify_disk_write=" 1 "$(once verify_disk_write=)" "verify_disk_write=no\n" -vd
check_file "-utf8 and utf8=" 1 "$(once utf8=)" "utf8=yes\n" -utf8

# The four line ends each end one line.
for end in '\n' '\r' '\r\n' '\n\r'; do
  check_file "line end ${end}" 1 "$(refusal 'Option "bad=1" is unknown (at line 3 of options file).')" \
    "; one${end}disk=1${end}bad=1${end}"
done

# The size limit: 1048575 bytes are read, 1048576 refused before any line.
{ printf ';'; head -c 1048573 /dev/zero | tr '\0' x; printf '\n'; } >"$work/limit.txt"
check "1048575 bytes" 0 "" -f limit.txt
printf 'x' >>"$work/limit.txt"
check "1048576 bytes" 1 "$(refusal 'Error on reading file
limit.txt:
file too large.')" -f limit.txt

# --- "-term": the program starts itself again inside the terminal program -----------------
# The "terminal" logs its arguments: "-e", then the program's own command line with
# "-term <program>" replaced by "-term no". The first process leaves at once with status 0.
cat >"$work/term.sh" <<EOF
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >"$work/args.tmp"
mv "$work/args.tmp" "$work/args.log"
EOF
chmod +x "$work/term.sh"
check "relaunch in a terminal" 0 "" -nm -term "$work/term.sh" -vd
for ((i = 0; i < 100; i++)); do [ -f "$work/args.log" ] && break; sleep 0.1; done
expected_args=$(printf '%s\n' -e "$bin" -nm -term no -vd)
if [ "$(cat "$work/args.log" 2>/dev/null)" != "$expected_args" ]; then
  echo "FAIL: arguments of the terminal program"
  diff <(printf '%s\n' "$expected_args") "$work/args.log"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "ok: command line and options file"
