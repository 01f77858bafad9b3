;........----  Source code generated with lws2ksn.exe, version 1.01 ----............
ambient   dd	16,16,16
maxlight  dd	128,128,128
fps       dd	30.000
zclip     dd  0.000000,1000.000000
lightlist dd ofs light0, ofs light1
objectlist dd ofs obj0, ofs obj1, ofs obj2
light0    type dd	LIGHT_OMNI
  color dd 255,200,100
  intensity dd     1.500
    ANIM
    {
        INFOCH 3
        KEYNUM 1
        KEY 0.000000 1.000000 2.000000 3.000000 0.000000 0.000000 0.000000 
    }
light1    type dd	LIGHT_OMNI
  color dd 10,20,30
  intensity dd    63.000
  anim  dd NULL
OBJECT
{
    TYPE kob
    FILE obj0.kob
    ANGLEADD 0 0 0
    ANIM
    {
        INFOCH 9
        KEYNUM 2
        KEY 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 0.000000 0.000000 
        KEY 10.000000 5.000000 -10.000000 0.000000 0.000000 4096.000000 0.000000 1.000000 1.000000 1.000000 0.500000 -0.250000 1.000000 
    }
}
OBJECT
{
    TYPE null
    ANGLEADD 1 2 3
}
OBJECT
{
    TYPE kob
    FILE obj2.kob
    ANGLEADD 0 0 0
}
CAMERA
{
    UPV  0.000 10.000  0.000
    ANGLEADD 0 0 0
    TARGET 2
}
