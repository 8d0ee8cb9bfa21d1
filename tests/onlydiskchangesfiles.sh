#!/usr/bin/env bash
# Fails when a library or program other than the disk engine (qvdisk) refers
# to a call that renames, deletes, links or makes files and folders: every
# such change goes through the engine, where each one is a crash point.
# Arguments: NAME=FILE[:FILE...] (static libraries or object files); NAME qvdisk is
# the engine and is not looked at.
set -u
calls='^(rename|renameat|renameat2|unlink|unlinkat|rmdir|mkdir|mkdirat|link|linkat|symlink|symlinkat|creat|creat64|remove|truncate|truncate64|mkfifo|mknod|mknodat)(@.*)?$'
qtcalls='QFile::(remove|rename|copy|link|moveToTrash)\(|QDir::(mkdir|mkpath|rmdir|rmpath|removeRecursively|rename|remove)\(|QSaveFile::|QTemporaryFile::|QTemporaryDir::|QLockFile::'
status=0
for pair in "$@"; do
  name=${pair%%=*}
  files=${pair#*=}
  [ "$name" = qvdisk ] && continue
  found=$(for file in ${files//:/ }; do nm -u "$file" 2>/dev/null; done | awk '$1 == "U" { print $2 }' | sort -u)
  plain=$(printf '%s\n' "$found" | grep -E "$calls" || true)
  qt=$(printf '%s\n' "$found" | c++filt | grep -E "$qtcalls" || true)
  if [ -n "$plain$qt" ]; then
    echo "$name changes files itself instead of through the disk engine:"
    printf '  %s\n' $plain
    printf '%s\n' "$qt" | sed '/^$/d; s/^/  /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "Only the disk engine changes files."
exit $status
