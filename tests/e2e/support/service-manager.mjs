// A stand-in service manager for the real window: `systemctl` and `journalctl` (or any program)
// as shell scripts first on the window's PATH.
//
// fakeServiceManager(profile, programs, files) writes each of `programs` ({ name: script body })
// as an executable `#!/bin/sh` script whose body sees `$dir`, the folder it lives in, and each of
// `files` ({ name: content }) into that folder. Answers:
// - calls(): the lines the scripts appended to `$dir/calls`, in order;
// - number(name): the number a script wrote to `$dir/<name>` (0 while there is none);
// - bin: the folder.
//
// UNIT_STATE_CASES: `case "$1" in` arms for a systemctl script that keep each unit's active state
// in `$dir/<unit>.state` (inactive while there is none): is-active prints it (exit 3 when not
// active, as systemd does) and show answers it as systemd would.
import { mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

export const UNIT_STATE_CASES = `  is-active)
    state=$(cat "$dir/$2.state" 2>/dev/null || echo inactive)
    echo "$state"
    [ "$state" = active ] && exit 0
    exit 3 ;;
  show)
    state=$(cat "$dir/$4.state" 2>/dev/null || echo inactive)
    if [ "$state" = active ]; then
      printf 'ActiveState=active\nSubState=running\nActiveEnterTimestamp=@1765813587\nMainPID=4242\nMemoryCurrent=18874368\n'
    else
      printf 'ActiveState=inactive\nSubState=dead\nMainPID=0\n'
    fi
    exit 0 ;;
`;

export function fakeServiceManager(profile, programs, files = {}) {
  const bin = join(profile.dir, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const [name, content] of Object.entries(files)) writeFileSync(join(bin, name), content);
  for (const [name, body] of Object.entries(programs)) {
    writeFileSync(join(bin, name), `#!/bin/sh\ndir='${bin}'\n${body}`);
    chmodSync(join(bin, name), 0o755);
  }
  profile.env.PATH = `${bin}:${process.env.PATH}`;
  const read = (name) => (existsSync(join(bin, name)) ? readFileSync(join(bin, name), 'utf8') : '');
  return {
    bin,
    calls: () => read('calls').split('\n').filter(Boolean),
    number: (name) => Number(read(name)) || 0,
  };
}
