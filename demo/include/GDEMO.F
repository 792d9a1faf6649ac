\ GDEMO.F - graphics demo for the Vorlix board simulator.
\ INCLUDE GDEMO.F switches to graphics, loads a rainbow palette and draws
\ string art in the four corners and a star in the middle, above a colour bar;
\ a key goes back to text.
\ y counts upward from the bottom edge of the screen.

\ Sixteen colours as red, green, blue (0..255): black, then a rainbow.
CREATE HUES
    0 C,   0 C,   0 C,   255 C,   0 C,   0 C,   255 C,  96 C,   0 C,
  255 C, 192 C,   0 C,   224 C, 255 C,   0 C,   128 C, 255 C,   0 C,
    0 C, 255 C,  64 C,     0 C, 255 C, 192 C,     0 C, 224 C, 255 C,
    0 C, 128 C, 255 C,    32 C,  32 C, 255 C,   128 C,   0 C, 255 C,
  192 C,   0 C, 255 C,   255 C,   0 C, 192 C,   255 C,   0 C,  96 C,
  255 C, 255 C, 255 C,

\ With 16 colours, colour c shows palette register MAP[c]; with 256, register c.
CREATE MAP  0 C, 1 C, 2 C, 3 C, 4 C, 5 C, 20 C, 7 C,
           56 C, 57 C, 58 C, 59 C, 60 C, 61 C, 62 C, 63 C,
CREATE REGISTERS 192 ALLOT   \ palette registers 0..63, three bytes each

: REGISTER ( colour -- register )  #COLOURS 16 = IF MAP + C@ THEN ;
: RAINBOW ( -- )
  REGISTERS 192 0 FILL
  16 0 DO  HUES I 3 * +  REGISTERS I REGISTER 3 * +  3 MOVE  LOOP
  REGISTERS 192 PALETTE! ;

\ The colour bar: sixteen blocks along the bottom, drawn as pixel runs.
20 CONSTANT BAR
CREATE ROW 2048 ALLOT
: COLOUR-BAR ( -- )
  MAX-X 1+ 0 DO  I 16 * MAX-X 1+ /  ROW I + C!  LOOP
  BAR 0 DO  ROW MAX-X 1+ 0 I PIXELS  LOOP ;

\ String art: N lines per corner, each from one edge to the next, in rainbow order.
32 CONSTANT N
VARIABLE X  VARIABLE Y
: TOP ( -- y )  MAX-Y ;
: BOTTOM ( -- y )  BAR 4 + ;
: HUE ( i -- colour )  15 MOD 1+ ;
: STEP ( i -- )   \ sets X and Y to the i-th of N steps across the drawing area
  DUP MAX-X * N /  X !
  TOP BOTTOM - * N / Y ! ;
: CORNERS ( i -- )
  >R
  0 BOTTOM Y @ +          X @ TOP                 R@ HUE LINE
  MAX-X BOTTOM Y @ +      MAX-X X @ - TOP         R@ HUE LINE
  0 TOP Y @ -             X @ BOTTOM              R@ HUE LINE
  MAX-X TOP Y @ -         MAX-X X @ - BOTTOM      R> HUE LINE ;
: WEB ( -- )  N 1+ 0 DO  I STEP  I CORNERS  LOOP ;

\ A four-pointed star in the middle: lines from the vertical axis to the horizontal one.
16 CONSTANT M
VARIABLE A  VARIABLE B
: CENTRE-X ( -- x )  MAX-X 2/ ;
: CENTRE-Y ( -- y )  TOP BOTTOM + 2/ ;
: RADIUS ( -- n )  TOP BOTTOM - 3 / ;
: SPOKES ( i -- )
  DUP RADIUS * M /  DUP A !  RADIUS SWAP - B !
  >R
  CENTRE-X CENTRE-Y B @ +   CENTRE-X A @ +  CENTRE-Y   R@ HUE LINE
  CENTRE-X CENTRE-Y B @ +   CENTRE-X A @ -  CENTRE-Y   R@ HUE LINE
  CENTRE-X CENTRE-Y B @ -   CENTRE-X A @ +  CENTRE-Y   R@ HUE LINE
  CENTRE-X CENTRE-Y B @ -   CENTRE-X A @ -  CENTRE-Y   R> HUE LINE ;
: STAR ( -- )  M 1+ 0 DO  I SPOKES  LOOP ;

\ A white frame around the drawing area.
: FRAME ( -- )
  0 BOTTOM  MAX-X BOTTOM  15 LINE   MAX-X BOTTOM  MAX-X TOP  15 LINE
  MAX-X TOP  0 TOP  15 LINE         0 TOP  0 BOTTOM  15 LINE ;

: DEMO ( -- )
  GRAPHICS RAINBOW COLOUR-BAR WEB STAR FRAME
  CR ." String art in " #COLOURS . ." colours. Press a key to return to text."
  KEY DROP TEXT ;

DEMO
