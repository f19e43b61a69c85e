; orvane.ctl - DUOLIN's control file for the sample system.
;
; DUOLIN reads only the [DUOLIN] section, from its header line up to [END].
; One key per line, then its value. Keys are matched in any case.
; A line that starts with ";" is a comment for every reader. Keep comments
; on lines of their own: the chat keys take the rest of their line as the
; value, comment and all.

[DUOLIN]

; NOEZY - take the caller from DORINFO<node>.DEF instead of the Ezycom
; EXITINFO record, and write nothing back to Ezycom's files. Remove the
; ";" in front of it to try the DORINFO1.DEF of this directory.
;NOEZY

; NOPAGE - go straight into the chat instead of letting the caller page
; the sysop first (the same as the /F option).
;NOPAGE

; PATH.ANS - the directory of the chat screens (duolin<n>.cfg,
; Duolin<n>.ans) and of KQPAGE.ANS. Without the key it is the door's home
; (--home=DIR or DUOLIN_HOME, else the directory of the duolin program); a
; relative directory starts there, never in the directory the BBS runs the
; door in. A full path works too, e.g. C:\EZY\DUOLIN\ or /srv/bbs/duolin/.
;PATH.ANS screens/

; PATH.PAGE - the directory of the page tunes (*.kqp), as PATH.ANS.
;PATH.PAGE tunes/

; PATH.ANIM - the directory of the animations shown under an online
; message: every *.ans in it is one. Keep it apart from the chat and page
; screens, or they play as animations too.
PATH.ANIM ANIM/

; MAXCFG - the highest chat configuration the sysop may switch to with
; Ctrl-Y during a chat. Each of duolin0.cfg up to duolin<MAXCFG>.cfg must
; exist in PATH.ANS. Without the key only duolin0.cfg is used.
MAXCFG 1

; NOCHATTIME - hide the chat-minutes counter. Shown when the key is absent.
;NOCHATTIME

; CHATTIME.POSX / CHATTIME.POSY - column and row of the chat-minutes
; counter (defaults 37 and 23).
CHATTIME.POSX 37
CHATTIME.POSY 23

; CHATTIME.COLY - colour of the chat-minutes counter, background * 16 +
; foreground (default 15, white on black).
CHATTIME.COLY 15

; CHARCOUNTER.COL - colour of the character counters (default 13, light
; magenta on black). The chat screen's caller label may replace it.
CHARCOUNTER.COL 13

[END]

; Other programs keep their own sections in this file; DUOLIN skips them.
[OTHERDOOR]
SOMEKEY some value
[END]
