"""The program seen from outside once more: the order in which a batch's
output and failures reach one shared stream, -c texts that look like options,
and a path that names nothing."""

DOC = '<plist version="1.0"><dict><key>a</key><string>one</string></dict></plist>'

CASES = [
    dict(name="batch output and failures keep their order in one stream", file_text=DOC,
         args=["doc.plist", "-c", "Print :a", "-c", "Print :nope", "-c", "Print :a",
               "-c", "CD :a", "-c", "Save", "-c", "Copy :nope :b", "-c", "Print :a"],
         merge_stderr=True,
         stdout="one\nPrint: Entry, \":nope\", Does Not Exist\none\n"
                "CD: Entry, \":a\", Is Not A Container\nSaving...\n"
                "Copy: Entry, \":nope\", Does Not Exist\none\n",
         status=1),
    dict(name="prompt output and failures keep their order in one stream", file_text=DOC,
         args=["doc.plist"], stdin="Print :a\nPrint :nope\nPrint :a\n", merge_stderr=True,
         stdout="Command: one\nCommand: Print: Entry, \":nope\", Does Not Exist\n"
                "Command: one\nCommand: ",
         status=1),
    # The text after -c is a command whatever it looks like, so these are
    # Delete commands for the keys "h" and "c", not options.
    dict(name="-c takes -h and -c as command texts", file_text=DOC,
         args=["doc.plist", "-c", "-h", "-c", "-c", "-c", "-a"],
         stdout="",
         stderr="Delete: Entry, \"h\", Does Not Exist\nDelete: Entry, \"c\", Does Not Exist\n",
         status=1, after=("plist", {})),
    dict(name="an empty path cannot be saved", args=["", "-c", "Add :a string x"],
         stdout="File Doesn't Exist, Will Create: \n",
         stderr="Error Writing File: : No such file or directory\n", status=1),
]
