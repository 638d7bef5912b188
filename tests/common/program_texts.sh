# The program's own texts that the shell tests compare its output with: the banner, the
# hint under a refusal, the Return prompt, and the usage that -h prints, line by line.
banner="Quillmap V1.20                          (c) the Quillmap developers"
hint='Type "quilview.exe -h" to get more help.'
prompt="-- Press Return to continue --"
usage_text='quilview.exe [-h|-?|-help] \
             [-tui|-bui|-tuix|-buix] [-cm|-nm|-pm] \
             [-utf8|-noutf8] [-f <options file>] [-cfg <configuration file>] \
             [-ncd] [-ncs] [-nvd|-vd] [-nvf|-vf] [-tds] [-term <terminal>]
-h|-?|-help: get this help.
-tui|-bui|-tuix|-buix: user interface to use:
    -tui: text user interface,
    -bui: same as -tui but using BIOS call (better compatibility but slower),
    -tuix: same as -tui but with extended size (43/50 lines) (default value),
    -buix: same as -bui but with extended size (43/50 lines).
-cm: use mouse with interruption method (default value).
-nm: do not use mouse.
-pm: use mouse with poll method (default value with Windows NT/XP).
-utf8|-noutf8: force using or not using UTF-8 terminal capability in Linux.
-f <options file>: use options described in the file. Options are equivalent
    to what can be provided on command line with allowing also to mount some
    partitions or reduce number of scanned devices.
    Read README.TXT file to get more information about this options files.
-cfg <configuration file>: use configuration described in the file.
    Configuration sets how to treat and display filesystem on a support when
    this one is chosen (kind of filesystem and definitions of filesystem).
-ncd: do not check that used file is on explored element.
-ncs: do not check free size on drive where a file is created.
-nvd|-vd: do not verify/verify that sectors are correctly written on disk.
-nvf|-vf: do not verify/verify that files are correctly written.
-tds: test disk size with relying on partitions table content.
-term <terminal>: this option can be used on Linux to create a new X terminal
    in which running Quillmap. <terminal> can be "no" to mean no
    terminal shall be created. On Windows, using this option with "no" avoid
    program to allocate a new terminal to disable quick edit mode.'

# usage_lines FIRST [LAST]: those lines of the usage, to its end without LAST.
usage_lines() { printf '%s\n' "$usage_text" | sed -n "$1,${2:-\$}p"; }
