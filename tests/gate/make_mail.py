#!/usr/bin/env python3
"""Writes Internet mail made with Python's email package into a folder, one file a message,
as a mail fetcher receives it (CR LF line ends, headers folded at 78 columns): the real input
of gate's import. Usage: make_mail.py FOLDER"""
import email.policy
import os
import sys
from email.message import EmailMessage
from email.utils import make_msgid

folder = sys.argv[1]
policy = email.policy.SMTP  # CR LF, folding at 78

# To a local user by name: an encoded display name, a Subject and a References header long
# enough to fold over several lines, an 8-bit UTF-8 body.
m = EmailMessage(policy=policy)
m["From"] = "J\u00f6rg M\u00fcller <joerg@example.com>"
m["To"] = "Alice Archer <alice@sample.example>"
m["Subject"] = ("A subject long enough that the email package folds it onto a second line "
                "and then a third one, with \u00e4ccents")
m["Date"] = "Mon, 21 Dec 2026 01:02:03 +0000"
m["Message-ID"] = "<first.1@example.com>"
m["References"] = " ".join("<ref.%d.%s@news.example.com>" % (i, "x" * 20) for i in range(15))
m.set_content("Gr\u00fc\u00dfe aus K\u00f6ln!\nZweite Zeile \u2013 mit Strich.\n", cte="8bit")

# To a list the gateway runs, from a member: posted to the list's sub-board and copied to the
# gateway for its members.
n = EmailMessage(policy=policy)
n["From"] = "dave@example.net"
n["To"] = "chatter@sample.example"
n["Subject"] = "Re: list news"
n["In-Reply-To"] = "<first.1@example.com>"
n.set_content("caf\u00e9 au lait\n", charset="latin-1", cte="8bit")

# To a user by number, with a Reply-To; no Date header.
o = EmailMessage(policy=policy)
o["From"] = "Some One <someone@example.org>"
o["Reply-To"] = "Help Desk <help@example.org>"
o["To"] = "u3@sample.example"
o["Subject"] = "By number"
o["Message-ID"] = make_msgid(domain="example.org")
o.set_content("plain text\n")

for name, message in (("UNK1.MSG", m), ("UNK2.MSG", n), ("UNK3.MSG", o)):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(message.as_bytes())
