// A stand-in service manager for the real window: `systemctl` and `journalctl` (or any program)
// as shell scripts first on the window's PATH.
//
// fakeServiceManager(profile, programs, files) writes each of `programs` ({ name: script body })
// as an executable `#!/bin/sh` script whose body sees `$dir`, the folder it lives in, and each of
// `files` ({ name: content }) into that folder. Answers:
// - calls(): the lines the scripts appended to `$dir/calls`, in order;
// - number(name): the number a script wrote to `$dir/<name>` (0 while there is none);
// - bin: the folder.
import { mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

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
