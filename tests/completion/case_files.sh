#!/bin/sh
# Makes, in the current folder, the files and folders that the completion
# tests of every shell complete: disk images of each extension in mixed case,
# the tools' outputs (NAME.NEW.EXT), names that only look like either, and
# folders named like them.
set -e
mkdir folder more more/old.woz more/p.NEW.d
touch a.dsk b.DSK notes.txt "with space.dsk" folder/inner.dsk a.NEW.dsk
# One image of each extension, in mixed case, among names that only look like
# images: another extension that begins alike, an image extension that is not
# the last one, and a folder named like an image.
touch more/c.woz more/d.PO more/e.2Mg more/f.2img more/g.nib more/h.NB2 more/i.do \
  more/j.wozz more/k.po.txt more/l.Dsk
# Outputs among them, and names that only look like outputs: a file that is
# not an image, and a folder, whose images are no outputs.
touch more/c.NEW.woz more/m.NEW.txt more/p.NEW.d/a.NEW.dsk more/p.NEW.d/b.dsk
