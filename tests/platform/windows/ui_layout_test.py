#!/usr/bin/env python3
"""The generator of the Windows control table: form1.ui gives its table, and
a layout it cannot render faithfully stops the build with a clear message,
leaving no header behind."""

import os
import subprocess
import sys
import tempfile

SOURCE = os.environ["QUILL_SOURCE_DIR"]
SCRIPT = os.path.join(SOURCE, "cmake", "ui_to_win32_layout.py")

FORM = """<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>TTest</class>
<widget class="platform::qt::Form" name="Test">
<property name="geometry"><rect><x>0</x><y>0</y><width>200</width><height>100</height></rect></property>
<property name="windowTitle"><string>{title}</string></property>
<property name="font"><font><family>MS Sans Serif</family><pointsize>8</pointsize></font></property>
<widget class="platform::qt::ComboBox" name="List">
<property name="geometry"><rect><x>10</x><y>10</y><width>100</width><height>21</height></rect></property>
</widget>
<widget class="{cover}" name="Cover">
<property name="geometry"><rect><x>10</x><y>10</y><width>80</width><height>21</height></rect></property>
</widget>
</widget>
<tabstops>{tabstops}</tabstops>
</ui>
"""

TAB_ORDER = "<tabstop>Cover</tabstop><tabstop>List</tabstop>"

CASES = [
    # (what, title, cover class, tab stops, error expected in the message)
    ("a layout that renders", "Donn\u00e9es", "platform::qt::Edit", TAB_ORDER, None),
    ("a covering box that the tab order puts below", "Essai", "platform::qt::Edit",
     "<tabstop>List</tabstop><tabstop>Cover</tabstop>", "must be drawn over List"),
    ("a character Windows-1252 lacks", "\u0141\u00f3d\u017a", "platform::qt::Edit", TAB_ORDER,
     "outside Windows-1252"),
    ("a control with no Windows counterpart", "Essai", "QSlider", TAB_ORDER,
     "no Windows control for QSlider"),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        ui = os.path.join(tmp, "test.ui")
        for what, title, cover, tabstops, error in CASES:
            out = os.path.join(tmp, "layout.h")
            if os.path.exists(out):
                os.remove(out)
            with open(ui, "w", encoding="utf-8") as f:
                f.write(FORM.format(title=title, cover=cover, tabstops=tabstops))
            run = subprocess.run([sys.executable, SCRIPT, ui, out, "test", "kTest"],
                                 capture_output=True, text=True)
            if error is None:
                ok = run.returncode == 0 and os.path.exists(out)
                if ok:
                    text = open(out, encoding="ascii").read()
                    # Cover above List, in tab order; the title in Windows-1252.
                    ok = "kTestZOrder[] = {1, 0}" in text and '"Donn\\351es"' in text
            else:
                ok = run.returncode != 0 and error in run.stderr and not os.path.exists(out) \
                    and not os.path.exists(out + ".tmp")
            print(("ok   " if ok else "FAIL ") + what)
            if not ok:
                print(run.stdout + run.stderr)
                failures += 1
        # form1.ui itself: EdServerName over CBListe, tab stops first.
        out = os.path.join(tmp, "form1.h")
        run = subprocess.run([sys.executable, SCRIPT, os.path.join(SOURCE, "installer", "form1.ui"),
                              out, "installer", "kForm1Layout"], capture_output=True, text=True)
        ok = run.returncode == 0 and "kForm1LayoutZOrder[] = {6, 7, 12, 13, 11," in open(out).read()
        print(("ok   " if ok else "FAIL ") + "form1.ui")
        failures += 0 if ok else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
