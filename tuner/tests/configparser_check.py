#!/usr/bin/env python3
"""Reads an ini file with configparser, set up for the tuning server's ini
format, and compares its sections, keys and values, in order, with the
expected lines (section, key and value split by the unit separator)."""
import configparser
import sys


def main():
    saved, expected = sys.argv[1], sys.argv[2]
    parser = configparser.ConfigParser(interpolation=None, delimiters=('=',),
                                       inline_comment_prefixes=('#',))
    parser.optionxform = str
    with open(saved, encoding='utf-8', newline='') as f:
        parser.read_file(f)
    got = [(s, k, v) for s in parser.sections() for k, v in parser[s].items()]
    with open(expected, encoding='utf-8', newline='') as f:
        want = [tuple(line.split('\x1f')) for line in f.read().split('\n') if line]
    if got != want:
        print('configparser read:', got)
        print('the model holds: ', want)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
