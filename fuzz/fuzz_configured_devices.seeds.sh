#!/bin/sh
# Seeds: one sample of each configuration file, behind the byte that selects it.
dir=$1
mkdir -p "$dir"
printf '\000<device DEVNO="0x801" TIME="1" LABEL="My Disk" UUID="u-1" TYPE="ext4">/dev/sda1</device>\n<device LABEL="quo\\"te">/dev/sdb1</device>\n' > "$dir/cache"
printf '\001LABEL=My\\040Disk /mnt ext4 defaults 0 0\nUUID=u-1 /x ext4 ro 0 0\n/dev/sdc1 none swap sw 0 0\n' > "$dir/fstab"
printf '\002+auto.master\n/misc file:/etc/auto.misc --timeout=60\n/net -hosts\n/d /etc/auto.direct\n' > "$dir/master"
printf '\003data -fstype=ext4 :/dev/sdb1\nnet host:/export\nmulti /a :/dev/sda1 /b -ro :/dev/sdb2\ncont \\\n  :/dev/sdc1\n' > "$dir/map"
printf '\000/dev/nvme0n1p1' > "$dir/name"
